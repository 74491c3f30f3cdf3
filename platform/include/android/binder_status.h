// Status codes, exception codes and AStatus, the result object of a binder call.
//
// A binder_status_t is a transport-level result (STATUS_*); a binder_exception_t is the exception
// a service reports (EX_*). An AStatus carries one exception code, an optional message, and for
// EX_SERVICE_SPECIFIC the service's own error code, or for EX_TRANSACTION_FAILED the
// binder_status_t that made the call fail.
//
// Ownership: every AStatus_new*/AStatus_from* function returns a new object owned by the caller,
// freed with AStatus_delete. AStatus_getMessage returns a pointer owned by the status (valid until
// it is deleted). AStatus_getDescription returns a new string owned by the caller, freed with
// AStatus_deleteDescription.
//
// Threads: an AStatus is never changed after it is made, so any number of threads may read one
// at once; deleting it must not race with readers.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  STATUS_OK = 0,
  STATUS_UNKNOWN_ERROR = (-2147483647 - 1),
  STATUS_NO_MEMORY = -12,
  STATUS_INVALID_OPERATION = -38,
  STATUS_BAD_VALUE = -22,
  STATUS_BAD_TYPE = (STATUS_UNKNOWN_ERROR + 1),
  STATUS_NAME_NOT_FOUND = -2,
  STATUS_PERMISSION_DENIED = -1,
  STATUS_NO_INIT = -19,
  STATUS_ALREADY_EXISTS = -17,
  STATUS_DEAD_OBJECT = -32,
  STATUS_FAILED_TRANSACTION = (STATUS_UNKNOWN_ERROR + 2),
  STATUS_BAD_INDEX = -75,
  STATUS_NOT_ENOUGH_DATA = -61,
  STATUS_WOULD_BLOCK = -11,
  STATUS_TIMED_OUT = -110,
  STATUS_UNKNOWN_TRANSACTION = -74,
  STATUS_FDS_NOT_ALLOWED = (STATUS_UNKNOWN_ERROR + 7),
  STATUS_UNEXPECTED_NULL = (STATUS_UNKNOWN_ERROR + 8),
};

// A transport-level result: one of the STATUS_* values.
typedef int32_t binder_status_t;

enum {
  EX_NONE = 0,
  EX_SECURITY = -1,
  EX_BAD_PARCELABLE = -2,
  EX_ILLEGAL_ARGUMENT = -3,
  EX_NULL_POINTER = -4,
  EX_ILLEGAL_STATE = -5,
  EX_NETWORK_MAIN_THREAD = -6,
  EX_UNSUPPORTED_OPERATION = -7,
  EX_SERVICE_SPECIFIC = -8,
  EX_PARCELABLE = -9,
  // The call failed in the transport; AStatus_getStatus tells why.
  EX_TRANSACTION_FAILED = -129,
};

// An exception reported by a call: one of the EX_* values (or a code a peer sent).
typedef int32_t binder_exception_t;

// The result of a binder call. Opaque.
struct AStatus;
typedef struct AStatus AStatus;

// A status with EX_NONE.
__attribute__((visibility("default"))) AStatus* AStatus_newOk(void);

// EX_NONE gives an ok status; any other code an exception without a message.
__attribute__((visibility("default"))) AStatus* AStatus_fromExceptionCode(
    binder_exception_t exception);

// As AStatus_fromExceptionCode, with a copy of `message` (null means none).
__attribute__((visibility("default"))) AStatus* AStatus_fromExceptionCodeWithMessage(
    binder_exception_t exception, const char* message);

// EX_SERVICE_SPECIFIC carrying the service's own error code.
__attribute__((visibility("default"))) AStatus* AStatus_fromServiceSpecificError(
    int32_t serviceSpecific);

// As AStatus_fromServiceSpecificError, with a copy of `message` (null means none).
__attribute__((visibility("default"))) AStatus* AStatus_fromServiceSpecificErrorWithMessage(
    int32_t serviceSpecific, const char* message);

// STATUS_OK gives an ok status; any other code EX_TRANSACTION_FAILED carrying it.
__attribute__((visibility("default"))) AStatus* AStatus_fromStatus(binder_status_t status);

// True when the exception code is EX_NONE.
__attribute__((visibility("default"))) bool AStatus_isOk(const AStatus* status);

__attribute__((visibility("default"))) binder_exception_t AStatus_getExceptionCode(
    const AStatus* status);

// The service's error code for EX_SERVICE_SPECIFIC, else 0.
__attribute__((visibility("default"))) int32_t AStatus_getServiceSpecificError(
    const AStatus* status);

// The carried code for EX_TRANSACTION_FAILED, else STATUS_OK.
__attribute__((visibility("default"))) binder_status_t AStatus_getStatus(const AStatus* status);

// The message; never null ("" when there is none). Owned by the status.
__attribute__((visibility("default"))) const char* AStatus_getMessage(const AStatus* status);

// A readable description of the status, e.g. "Status(-8, EX_SERVICE_SPECIFIC): '42: msg'".
// The caller owns the string and frees it with AStatus_deleteDescription.
__attribute__((visibility("default"))) const char* AStatus_getDescription(const AStatus* status);

// Frees a string from AStatus_getDescription. Null is accepted.
__attribute__((visibility("default"))) void AStatus_deleteDescription(const char* description);

// Frees a status. Null is accepted.
__attribute__((visibility("default"))) void AStatus_delete(AStatus* status);

#ifdef __cplusplus
}  // extern "C"
#endif
