#include "status_names.h"

#include <android/binder_status.h>

namespace binder_text {

namespace {

// What each status and exception means, for people; their names are the platform's own.
struct Meaning {
  int32_t code;
  const char* meaning;
};

constexpr Meaning kStatuses[] = {
    {STATUS_OK, "no error"},
    {STATUS_UNKNOWN_ERROR, "an unknown error"},
    {STATUS_NO_MEMORY, "out of memory"},
    {STATUS_INVALID_OPERATION, "the operation is not allowed"},
    {STATUS_BAD_VALUE, "a value was refused"},
    {STATUS_BAD_TYPE, "the object is not of the expected interface"},
    {STATUS_NAME_NOT_FOUND, "no such name"},
    {STATUS_PERMISSION_DENIED, "permission denied"},
    {STATUS_NO_INIT, "not initialised"},
    {STATUS_ALREADY_EXISTS, "already exists"},
    {STATUS_DEAD_OBJECT, "the service died or dropped the connection"},
    {STATUS_FAILED_TRANSACTION, "the transaction could not be carried (too large?)"},
    {STATUS_BAD_INDEX, "index out of range"},
    {STATUS_NOT_ENOUGH_DATA, "the reply ended early"},
    {STATUS_WOULD_BLOCK, "the call would block"},
    {STATUS_TIMED_OUT, "timed out"},
    {STATUS_UNKNOWN_TRANSACTION, "the service does not know this call"},
    {STATUS_FDS_NOT_ALLOWED, "file descriptors are not allowed here"},
    {STATUS_UNEXPECTED_NULL, "a null value where one is needed"},
};

constexpr Meaning kExceptions[] = {
    {EX_NONE, "no exception"},
    {EX_SECURITY, "refused for security"},
    {EX_BAD_PARCELABLE, "a malformed parcelable"},
    {EX_ILLEGAL_ARGUMENT, "an illegal argument"},
    {EX_NULL_POINTER, "a null pointer"},
    {EX_ILLEGAL_STATE, "an illegal state"},
    {EX_NETWORK_MAIN_THREAD, "network on the main thread"},
    {EX_UNSUPPORTED_OPERATION, "not supported"},
    {EX_SERVICE_SPECIFIC, "a service-specific error"},
    {EX_PARCELABLE, "a parcelable exception"},
    {EX_TRANSACTION_FAILED, "the transaction failed"},
};

template <size_t N>
const Meaning* find(const Meaning (&table)[N], int32_t code) {
  for (const Meaning& n : table) {
    if (n.code == code) return &n;
  }
  return nullptr;
}

// The platform's description of `status` ("STATUS_DEAD_OBJECT (-32)",
// "Status(-5, EX_ILLEGAL_STATE): ''"), where the names of statuses and exceptions are kept.
std::string platformDescription(const ndk::ScopedAStatus& status) {
  const char* text = AStatus_getDescription(status.get());
  std::string out = text != nullptr ? text : "";
  AStatus_deleteDescription(text);
  return out;
}

}  // namespace

std::string statusName(binder_status_t status) {
  if (status == STATUS_OK) return "STATUS_OK";
  const std::string text = platformDescription(ndk::ScopedAStatus::fromStatus(status));
  const std::string name = text.substr(0, text.find(' '));
  // The platform calls every code it has no name for STATUS_UNKNOWN; the number says more.
  if (name.rfind("STATUS_", 0) != 0 || name == "STATUS_UNKNOWN") {
    return "STATUS_" + std::to_string(status);
  }
  return name;
}

std::string exceptionName(binder_exception_t exception) {
  // The platform describes these two without their exception's name: no error, and the
  // transport status that a failed transaction carries.
  if (exception == EX_NONE) return "EX_NONE";
  if (exception == EX_TRANSACTION_FAILED) return "EX_TRANSACTION_FAILED";
  const std::string text = platformDescription(ndk::ScopedAStatus::fromExceptionCode(exception));
  const size_t start = text.find(", EX_");
  const size_t end = start == std::string::npos ? start : text.find(')', start);
  std::string name = end == std::string::npos ? "" : text.substr(start + 2, end - start - 2);
  if (name.empty() || name == "EX_UNKNOWN") return "EX_" + std::to_string(exception);
  return name;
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
