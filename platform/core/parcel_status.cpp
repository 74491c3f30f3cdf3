// Status headers, the first item of every reply.
//
// OK: int32 0 alone. An exception: int32 code, String message, int32 0 (an empty remote stack
// trace header), and for EX_SERVICE_SPECIFIC the int32 error code. A status from a transaction
// error is not written at all: it becomes the result of the transaction instead. A peer may also
// send a reply header (-128): int32 size counting itself, skipped, meaning success.
#include <string>

#include "parcel_cursor.h"
#include "parcel_string.h"

namespace {

constexpr int32_t kExceptionHasReplyHeader = -128;

// Moves the position `size` bytes on; STATUS_BAD_VALUE if that leaves the data.
binder_status_t skip(const AParcel* parcel, size_t size) {
  if (size > binder_host::remaining(parcel)) return STATUS_BAD_VALUE;
  parcel->position += size;
  return STATUS_OK;
}

binder_status_t readHeader(const AParcel* parcel, AStatus** status) {
  int32_t code = 0;
  binder_status_t result = AParcel_readInt32(parcel, &code);
  if (result != STATUS_OK) return result;
  if (code == kExceptionHasReplyHeader) {
    int32_t size = 0;
    result = AParcel_readInt32(parcel, &size);
    if (result != STATUS_OK) return result;
    if (size < 4) return STATUS_BAD_VALUE;
    result = skip(parcel, static_cast<size_t>(size) - 4);
    if (result != STATUS_OK) return result;
    code = EX_NONE;
  }
  if (code == EX_NONE) {
    *status = AStatus_newOk();
    return *status == nullptr ? STATUS_NO_MEMORY : STATUS_OK;
  }
  std::string message;
  result = binder_host::readStdString(parcel, &message, nullptr);
  if (result != STATUS_OK) return result;
  int32_t traceSize = 0;
  result = AParcel_readInt32(parcel, &traceSize);
  if (result != STATUS_OK) return result;
  if (traceSize < 0) return STATUS_BAD_VALUE;
  if (traceSize > 4) {
    result = skip(parcel, static_cast<size_t>(traceSize) - 4);
    if (result != STATUS_OK) return result;
  }
  if (code == EX_SERVICE_SPECIFIC) {
    int32_t error = 0;
    result = AParcel_readInt32(parcel, &error);
    if (result != STATUS_OK) return result;
    *status = AStatus_fromServiceSpecificErrorWithMessage(error, message.c_str());
  } else {
    *status = AStatus_fromExceptionCodeWithMessage(code, message.c_str());
  }
  return *status == nullptr ? STATUS_NO_MEMORY : STATUS_OK;
}

}  // namespace

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
  if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_exception_t exception = AStatus_getExceptionCode(status);
  if (exception == EX_NONE) return AParcel_writeInt32(parcel, 0);
  if (exception == EX_TRANSACTION_FAILED) {
    binder_status_t carried = AStatus_getStatus(status);
    return carried == STATUS_OK ? STATUS_FAILED_TRANSACTION : carried;
  }
  // -128 on the wire announces a reply header, so a status with that exception code would be
  // read back as something else (even as success).
  if (exception == kExceptionHasReplyHeader) return STATUS_BAD_VALUE;
  const char* message = AStatus_getMessage(status);
  std::u16string check;
  // Refuse a message that cannot be carried before writing any part of the header.
  if (!binder_host::utf8ToUtf16(message, std::char_traits<char>::length(message), &check)) {
    return STATUS_BAD_VALUE;
  }
  size_t start = parcel->position;
  binder_status_t result = AParcel_writeInt32(parcel, exception);
  if (result == STATUS_OK) {
    result = binder_host::writeStringItem(
        parcel, message, static_cast<int32_t>(std::char_traits<char>::length(message)));
  }
  if (result == STATUS_OK) result = AParcel_writeInt32(parcel, 0);
  if (result == STATUS_OK && exception == EX_SERVICE_SPECIFIC) {
    result = AParcel_writeInt32(parcel, AStatus_getServiceSpecificError(status));
  }
  if (result != STATUS_OK) parcel->position = start;
  return result;
}

binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
  if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
  size_t start = parcel->position;
  AStatus* result = nullptr;
  binder_status_t code = readHeader(parcel, &result);
  if (code != STATUS_OK) {
    parcel->position = start;
    return code;
  }
  *status = result;
  return STATUS_OK;
}
