#include "status_names.h"

#include <android/binder_status.h>

namespace binder_text {

namespace {

struct Named {
  int32_t code;
  const char* name;
  const char* meaning;
};

constexpr Named kStatuses[] = {
    {STATUS_OK, "STATUS_OK", "no error"},
    {STATUS_UNKNOWN_ERROR, "STATUS_UNKNOWN_ERROR", "an unknown error"},
    {STATUS_NO_MEMORY, "STATUS_NO_MEMORY", "out of memory"},
    {STATUS_INVALID_OPERATION, "STATUS_INVALID_OPERATION", "the operation is not allowed"},
    {STATUS_BAD_VALUE, "STATUS_BAD_VALUE", "a value was refused"},
    {STATUS_BAD_TYPE, "STATUS_BAD_TYPE", "the object is not of the expected interface"},
    {STATUS_NAME_NOT_FOUND, "STATUS_NAME_NOT_FOUND", "no such name"},
    {STATUS_PERMISSION_DENIED, "STATUS_PERMISSION_DENIED", "permission denied"},
    {STATUS_NO_INIT, "STATUS_NO_INIT", "not initialised"},
    {STATUS_ALREADY_EXISTS, "STATUS_ALREADY_EXISTS", "already exists"},
    {STATUS_DEAD_OBJECT, "STATUS_DEAD_OBJECT", "the service died or dropped the connection"},
    {STATUS_FAILED_TRANSACTION, "STATUS_FAILED_TRANSACTION",
     "the transaction could not be carried (too large?)"},
    {STATUS_BAD_INDEX, "STATUS_BAD_INDEX", "index out of range"},
    {STATUS_NOT_ENOUGH_DATA, "STATUS_NOT_ENOUGH_DATA", "the reply ended early"},
    {STATUS_WOULD_BLOCK, "STATUS_WOULD_BLOCK", "the call would block"},
    {STATUS_TIMED_OUT, "STATUS_TIMED_OUT", "timed out"},
    {STATUS_UNKNOWN_TRANSACTION, "STATUS_UNKNOWN_TRANSACTION",
     "the service does not know this call"},
    {STATUS_FDS_NOT_ALLOWED, "STATUS_FDS_NOT_ALLOWED", "file descriptors are not allowed here"},
    {STATUS_UNEXPECTED_NULL, "STATUS_UNEXPECTED_NULL", "a null value where one is needed"},
};

constexpr Named kExceptions[] = {
    {EX_NONE, "EX_NONE", "no exception"},
    {EX_SECURITY, "EX_SECURITY", "refused for security"},
    {EX_BAD_PARCELABLE, "EX_BAD_PARCELABLE", "a malformed parcelable"},
    {EX_ILLEGAL_ARGUMENT, "EX_ILLEGAL_ARGUMENT", "an illegal argument"},
    {EX_NULL_POINTER, "EX_NULL_POINTER", "a null pointer"},
    {EX_ILLEGAL_STATE, "EX_ILLEGAL_STATE", "an illegal state"},
    {EX_NETWORK_MAIN_THREAD, "EX_NETWORK_MAIN_THREAD", "network on the main thread"},
    {EX_UNSUPPORTED_OPERATION, "EX_UNSUPPORTED_OPERATION", "not supported"},
    {EX_SERVICE_SPECIFIC, "EX_SERVICE_SPECIFIC", "a service-specific error"},
    {EX_PARCELABLE, "EX_PARCELABLE", "a parcelable exception"},
    {EX_TRANSACTION_FAILED, "EX_TRANSACTION_FAILED", "the transaction failed"},
};

template <size_t N>
const Named* find(const Named (&table)[N], int32_t code) {
  for (const Named& n : table) {
    if (n.code == code) return &n;
  }
  return nullptr;
}

}  // namespace

std::string statusName(binder_status_t status) {
  const Named* n = find(kStatuses, status);
  return n != nullptr ? n->name : "STATUS_" + std::to_string(status);
}

std::string exceptionName(binder_exception_t exception) {
  const Named* n = find(kExceptions, exception);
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
    const Named* n = find(kStatuses, status.getStatus());
    return out + ": " + (n != nullptr ? n->meaning : "a binder error");
  }
  const Named* n = find(kExceptions, status.getExceptionCode());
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
