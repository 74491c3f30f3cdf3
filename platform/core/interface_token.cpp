/*
 * Writes and checks the token at the head of a request: three int32 values, then the interface
 * descriptor in UTF-16. tokenForm does the conversion separately, so a caller can keep its result
 * for many calls. A descriptor that cannot be converted travels as an empty optional, which the
 * writer answers with STATUS_BAD_VALUE and the checker with false.
 */
#include "seam/interface_token.h"

#include <cstring>

#include "parcel_cursor.h"
#include "parcel_string.h"

namespace binder_host {

std::optional<std::u16string> tokenForm(const std::string& descriptor) {
  std::u16string units;
  if (!utf8ToUtf16(descriptor.data(), descriptor.size(), &units)) return std::nullopt;
  return units;
}

binder_status_t writeInterfaceToken(AParcel* parcel,
                                    const std::optional<std::u16string>& descriptor) {
  if (!descriptor.has_value()) return STATUS_BAD_VALUE;
  binder_status_t status = AParcel_writeInt32(parcel, kStrictModePolicy);
  // Each step runs only if the one before succeeded, so the first error is the one returned.
  if (status == STATUS_OK) status = AParcel_writeInt32(parcel, kUnsetWorkSource);
  if (status == STATUS_OK) status = AParcel_writeInt32(parcel, kSystemHeader);
  if (status == STATUS_OK) status = writeUtf16Item(parcel, *descriptor);
  return status;
}

binder_status_t writeInterfaceToken(AParcel* parcel, const std::string& descriptor) {
  return writeInterfaceToken(parcel, tokenForm(descriptor));
}

bool checkInterfaceToken(const AParcel* parcel, const std::optional<std::u16string>& descriptor) {
  int32_t policy = 0;
  int32_t workSource = 0;
  int32_t header = 0;
  int32_t count = 0;
  // The policy and work source are read only to get past them; any value is accepted.
  if (AParcel_readInt32(parcel, &policy) != STATUS_OK) return false;
  if (AParcel_readInt32(parcel, &workSource) != STATUS_OK) return false;
  if (AParcel_readInt32(parcel, &header) != STATUS_OK || header != kSystemHeader) return false;
  if (AParcel_readInt32(parcel, &count) != STATUS_OK || !descriptor.has_value()) return false;
  // The count leaves out the terminator: for "a.B" it must be 3, while the bytes compared below
  // are (3 + 1) * 2 = 8. The sign is tested first because the cast would turn a negative count
  // into a huge one.
  if (count < 0 || static_cast<size_t>(count) != descriptor->size()) return false;
  // The units and their 16-bit NUL, exactly as the descriptor (with its terminator) holds them.
  size_t bytes = (descriptor->size() + 1) * sizeof(char16_t);
  const uint8_t* units = readInPlace(parcel, bytes);
  return units != nullptr && std::memcmp(units, descriptor->c_str(), bytes) == 0;
}

}  // namespace binder_host
