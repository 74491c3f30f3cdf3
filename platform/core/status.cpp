// AStatus: the result of a binder call (an exception code, a message, and the service-specific
// error or the transport status that goes with it), and its readable description.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <android/binder_status.h>

#include "thread_cache.h"

// Holds the outcome of a call and turns it into codes or readable text. The exception code decides
// which other field counts: the accessors give a neutral value for a field that does not belong to
// it. The factories all end in makeStatus, which takes an object from the calling thread's cache
// before trying the heap, and AStatus_delete resets the object and offers it back to that cache.
// Readers accept a null status, which is what a factory returns when memory runs out.
struct AStatus {
  binder_exception_t exception = EX_NONE;
  // For EX_TRANSACTION_FAILED: why the call failed.
  binder_status_t status = STATUS_OK;
  // For EX_SERVICE_SPECIFIC: the service's own error code.
  int32_t serviceSpecific = 0;
  std::string message;
};

namespace {

// Deleted statuses a thread keeps for the next one it makes: each call makes one or two (the
// implementation's and the one read from the reply).
using StatusCache = binder_host::ThreadCache<AStatus, 4>;

// Fills in every field except a null message, which is left as found. That is correct only because
// a cached object was reset before it was kept and a new one starts empty; without the reset, an
// old message would show up in an unrelated status.
AStatus* makeStatus(binder_exception_t exception, binder_status_t status, int32_t serviceSpecific,
                    const char* message) {
  AStatus* result = StatusCache::take();
  // The cache is empty on a thread's first calls, or when more statuses are alive than were
  // returned. The nothrow form turns a lack of memory into a null result instead of an exception
  // in a C caller.
  if (result == nullptr) result = new (std::nothrow) AStatus();
  if (result == nullptr) return nullptr;
  result->exception = exception;
  result->status = status;
  result->serviceSpecific = serviceSpecific;
  if (message != nullptr) {
    try {
      result->message = message;
    } catch (const std::bad_alloc&) {
      // Keep the status without its message rather than lose it.
    }
  }
  return result;
}

const char* statusName(binder_status_t status) {
  switch (status) {
    case STATUS_OK:
      return "STATUS_OK";
    case STATUS_UNKNOWN_ERROR:
      return "STATUS_UNKNOWN_ERROR";
    case STATUS_NO_MEMORY:
      return "STATUS_NO_MEMORY";
    case STATUS_INVALID_OPERATION:
      return "STATUS_INVALID_OPERATION";
    case STATUS_BAD_VALUE:
      return "STATUS_BAD_VALUE";
    case STATUS_BAD_TYPE:
      return "STATUS_BAD_TYPE";
    case STATUS_NAME_NOT_FOUND:
      return "STATUS_NAME_NOT_FOUND";
    case STATUS_PERMISSION_DENIED:
      return "STATUS_PERMISSION_DENIED";
    case STATUS_NO_INIT:
      return "STATUS_NO_INIT";
    case STATUS_ALREADY_EXISTS:
      return "STATUS_ALREADY_EXISTS";
    case STATUS_DEAD_OBJECT:
      return "STATUS_DEAD_OBJECT";
    case STATUS_FAILED_TRANSACTION:
      return "STATUS_FAILED_TRANSACTION";
    case STATUS_BAD_INDEX:
      return "STATUS_BAD_INDEX";
    case STATUS_NOT_ENOUGH_DATA:
      return "STATUS_NOT_ENOUGH_DATA";
    case STATUS_WOULD_BLOCK:
      return "STATUS_WOULD_BLOCK";
    case STATUS_TIMED_OUT:
      return "STATUS_TIMED_OUT";
    case STATUS_UNKNOWN_TRANSACTION:
      return "STATUS_UNKNOWN_TRANSACTION";
    case STATUS_FDS_NOT_ALLOWED:
      return "STATUS_FDS_NOT_ALLOWED";
    case STATUS_UNEXPECTED_NULL:
      return "STATUS_UNEXPECTED_NULL";
    default:
      // Codes outside the list share this name; describe prints the number next to it, so the
      // value is not lost.
      return "STATUS_UNKNOWN";
  }
}

const char* exceptionName(binder_exception_t exception) {
  switch (exception) {
    case EX_NONE:
      return "EX_NONE";
    case EX_SECURITY:
      return "EX_SECURITY";
    case EX_BAD_PARCELABLE:
      return "EX_BAD_PARCELABLE";
    case EX_ILLEGAL_ARGUMENT:
      return "EX_ILLEGAL_ARGUMENT";
    case EX_NULL_POINTER:
      return "EX_NULL_POINTER";
    case EX_ILLEGAL_STATE:
      return "EX_ILLEGAL_STATE";
    case EX_NETWORK_MAIN_THREAD:
      return "EX_NETWORK_MAIN_THREAD";
    case EX_UNSUPPORTED_OPERATION:
      return "EX_UNSUPPORTED_OPERATION";
    case EX_SERVICE_SPECIFIC:
      return "EX_SERVICE_SPECIFIC";
    case EX_PARCELABLE:
      return "EX_PARCELABLE";
    case EX_TRANSACTION_FAILED:
      return "EX_TRANSACTION_FAILED";
    default:
      return "EX_UNKNOWN";
  }
}

// Builds the text by exception kind: a transport failure is described by its status name and
// number, and other exceptions by code and name with the message in quotes. A service-specific
// error 7 without a message reads "Status(-8, EX_SERVICE_SPECIFIC): '7: '". String building may
// throw bad_alloc, which the caller has to catch.
std::string describe(const AStatus& status) {
  if (status.exception == EX_NONE) return "No error";
  if (status.exception == EX_TRANSACTION_FAILED) {
    // e.g. "STATUS_DEAD_OBJECT (-32)"
    std::string text =
        std::string(statusName(status.status)) + " (" + std::to_string(status.status) + ")";
    // The message is added only when there is one, so a plain transport failure does not end in
    // empty quotes.
    if (!status.message.empty()) text += ": '" + status.message + "'";
    return text;
  }
  // e.g. "Status(-8, EX_SERVICE_SPECIFIC): '42: msg'"
  std::string text = "Status(" + std::to_string(status.exception) + ", " +
                     exceptionName(status.exception) + "): '";
  if (status.exception == EX_SERVICE_SPECIFIC) {
    text += std::to_string(status.serviceSpecific) + ": ";
  }
  return text + status.message + "'";
}

// A status made from an exception code alone: EX_TRANSACTION_FAILED without a code still says
// the transaction failed.
binder_status_t statusForException(binder_exception_t exception) {
  return exception == EX_TRANSACTION_FAILED ? STATUS_FAILED_TRANSACTION : STATUS_OK;
}

}  // namespace

AStatus* AStatus_newOk(void) {
  return makeStatus(EX_NONE, STATUS_OK, 0, nullptr);
}

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
  return AStatus_fromExceptionCodeWithMessage(exception, nullptr);
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
  // A message given with EX_NONE is dropped, so a successful status never carries error text.
  return makeStatus(exception, statusForException(exception), 0,
                    exception == EX_NONE ? nullptr : message);
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
  return AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, nullptr);
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
  return makeStatus(EX_SERVICE_SPECIFIC, STATUS_OK, serviceSpecific, message);
}

AStatus* AStatus_fromStatus(binder_status_t status) {
  // STATUS_OK has to become EX_NONE here; otherwise a success would be wrapped as
  // EX_TRANSACTION_FAILED and AStatus_isOk would return false.
  if (status == STATUS_OK) return AStatus_newOk();
  return makeStatus(EX_TRANSACTION_FAILED, status, 0, nullptr);
}

bool AStatus_isOk(const AStatus* status) {
  // Null counts as not ok, so a status that could not be allocated is not mistaken for success.
  return status != nullptr && status->exception == EX_NONE;
}

binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
  // Null reads as a failed transaction, in line with AStatus_getStatus, which then gives
  // STATUS_UNEXPECTED_NULL as the cause.
  return status == nullptr ? EX_TRANSACTION_FAILED : status->exception;
}

int32_t AStatus_getServiceSpecificError(const AStatus* status) {
  // A result of 0 is ambiguous, since a service may also use 0 as its own code; the exception code
  // tells the two apart.
  if (status == nullptr || status->exception != EX_SERVICE_SPECIFIC) return 0;
  return status->serviceSpecific;
}

binder_status_t AStatus_getStatus(const AStatus* status) {
  if (status == nullptr) return STATUS_UNEXPECTED_NULL;
  // STATUS_OK here does not mean the call succeeded: an EX_SECURITY status also returns it. Use
  // AStatus_isOk to test for success.
  return status->exception == EX_TRANSACTION_FAILED ? status->status : STATUS_OK;
}

const char* AStatus_getMessage(const AStatus* status) {
  // The pointer is borrowed from the status and is no longer valid once the status is deleted.
  return status == nullptr ? "" : status->message.c_str();
}

// Returns a separate heap copy that outlives the status and must be released with
// AStatus_deleteDescription, or null when memory runs out.
const char* AStatus_getDescription(const AStatus* status) {
  std::string text;
  try {
    text = status == nullptr ? "(null status)" : describe(*status);
  } catch (const std::bad_alloc&) {
    // The exception stops here because C callers cannot handle one.
    return nullptr;
  }
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  // The extra byte copies the terminator along with the text.
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void AStatus_deleteDescription(const char* description) {
  // Must stay free(), to match the malloc in AStatus_getDescription.
  std::free(const_cast<char*>(description));
}

void AStatus_delete(AStatus* status) {
  if (status == nullptr) return;
  *status = AStatus();
  // The reset above comes first because keep() expects an object in its fresh state. keep()
  // refuses when this thread already holds four or is ending, and the object is then deleted here;
  // once kept, it belongs to the cache.
  if (!StatusCache::keep(status)) delete status;
}
