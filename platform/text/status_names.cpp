#include "status_names.h"

#include <android/binder_status.h>

namespace binder_text {

namespace {

// Each status and exception of the NDK with its name and what it means, for people. The names are
// the NDK's constants, so the tools name a code the same whichever binder library they run on
// (a device's describes statuses in its own words).
struct Meaning {
  int32_t code;
  const char* name;
  const char* meaning;
};

#define SC_CODE(code, meaning) \
  { code, #code, meaning }

constexpr Meaning kStatuses[] = {
    SC_CODE(STATUS_OK, "no error"),
    SC_CODE(STATUS_UNKNOWN_ERROR, "an unknown error"),
    SC_CODE(STATUS_NO_MEMORY, "out of memory"),
    SC_CODE(STATUS_INVALID_OPERATION, "the operation is not allowed"),
    SC_CODE(STATUS_BAD_VALUE, "a value was refused"),
    SC_CODE(STATUS_BAD_TYPE, "the object is not of the expected interface"),
    SC_CODE(STATUS_NAME_NOT_FOUND, "no such name"),
    SC_CODE(STATUS_PERMISSION_DENIED, "permission denied"),
    SC_CODE(STATUS_NO_INIT, "not initialised"),
    SC_CODE(STATUS_ALREADY_EXISTS, "already exists"),
    SC_CODE(STATUS_DEAD_OBJECT, "the service died or dropped the connection"),
    SC_CODE(STATUS_FAILED_TRANSACTION, "the transaction could not be carried (too large?)"),
    SC_CODE(STATUS_BAD_INDEX, "index out of range"),
    SC_CODE(STATUS_NOT_ENOUGH_DATA, "the reply ended early"),
    SC_CODE(STATUS_WOULD_BLOCK, "the call would block"),
    SC_CODE(STATUS_TIMED_OUT, "timed out"),
    SC_CODE(STATUS_UNKNOWN_TRANSACTION, "the service does not know this call"),
    SC_CODE(STATUS_FDS_NOT_ALLOWED, "file descriptors are not allowed here"),
    SC_CODE(STATUS_UNEXPECTED_NULL, "a null value where one is needed"),
};

constexpr Meaning kExceptions[] = {
    SC_CODE(EX_NONE, "no exception"),
    SC_CODE(EX_SECURITY, "refused for security"),
    SC_CODE(EX_BAD_PARCELABLE, "a malformed parcelable"),
    SC_CODE(EX_ILLEGAL_ARGUMENT, "an illegal argument"),
    SC_CODE(EX_NULL_POINTER, "a null pointer"),
    SC_CODE(EX_ILLEGAL_STATE, "an illegal state"),
    SC_CODE(EX_NETWORK_MAIN_THREAD, "network on the main thread"),
    SC_CODE(EX_UNSUPPORTED_OPERATION, "not supported"),
    SC_CODE(EX_SERVICE_SPECIFIC, "a service-specific error"),
    SC_CODE(EX_PARCELABLE, "a parcelable exception"),
    SC_CODE(EX_TRANSACTION_FAILED, "the transaction failed"),
};

#undef SC_CODE

template <size_t N>
const Meaning* find(const Meaning (&table)[N], int32_t code) {
  for (const Meaning& n : table) {
    if (n.code == code) return &n;
  }
  return nullptr;
}

}  // namespace

std::string statusName(binder_status_t status) {
  const Meaning* n = find(kStatuses, status);
  return n != nullptr ? n->name : "STATUS_" + std::to_string(status);
}

std::string exceptionName(binder_exception_t exception) {
  const Meaning* n = find(kExceptions, exception);
  return n != nullptr ? n->name : "EX_" + std::to_string(exception);
}

std::string statusLabel(const ndk::ScopedAStatus& status) {
  if (status.isOk()) return "OK";
  if (status.getExceptionCode() == EX_TRANSACTION_FAILED) return statusName(status.getStatus());
  return exceptionName(status.getExceptionCode());
}

int32_t statusNumber(const ndk::ScopedAStatus& status) {
  if (status.isOk()) return 0;
  if (status.getExceptionCode() == EX_TRANSACTION_FAILED) return status.getStatus();
  return status.getExceptionCode();
}

std::string describeStatus(const ndk::ScopedAStatus& status) {
  std::string out = statusLabel(status) + " (" + std::to_string(statusNumber(status)) + ")";
  if (status.isOk()) return out;
  if (status.getExceptionCode() == EX_TRANSACTION_FAILED) {
    const Meaning* n = find(kStatuses, status.getStatus());
    return out + ": " + (n != nullptr ? n->meaning : "a binder error");
  }
  const Meaning* n = find(kExceptions, status.getExceptionCode());
  out += ": ";
  out += n != nullptr ? n->meaning : "an exception";
  if (status.getExceptionCode() == EX_SERVICE_SPECIFIC) {
    out += " " + std::to_string(status.getServiceSpecificError());
  }
  std::string message = status.getMessage();
  if (!message.empty()) out += " (" + message + ")";
  return out;
}

}  // namespace binder_text
