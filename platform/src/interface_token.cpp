/*
 * Writes and checks the header that opens a binder request: three 32-bit values, then the
 * interface descriptor in UTF-16. Both functions depend on the same field order, so they must
 * change together.
 */
#include "interface_token.h"

#include <cstring>

#include "parcel_cursor.h"

namespace binder_host {

binder_status_t writeInterfaceToken(AParcel* parcel, const std::string& descriptor) {
  binder_status_t status = AParcel_writeInt32(parcel, kStrictModePolicy);
  if (status == STATUS_OK) status = AParcel_writeInt32(parcel, kUnsetWorkSource);
  if (status == STATUS_OK) status = AParcel_writeInt32(parcel, kSystemHeader);
  if (status == STATUS_OK) {
    status =
        AParcel_writeString(parcel, descriptor.data(), static_cast<int32_t>(descriptor.size()));
  }
  return status;
}

// The policy and the work source are read only to get past them. A missing descriptor matches no
// token.
bool checkInterfaceToken(const AParcel* parcel, const std::optional<std::u16string>& descriptor) {
  int32_t policy = 0;
  int32_t workSource = 0;
  int32_t header = 0;
  int32_t count = 0;
  if (AParcel_readInt32(parcel, &policy) != STATUS_OK) return false;
  if (AParcel_readInt32(parcel, &workSource) != STATUS_OK) return false;
  if (AParcel_readInt32(parcel, &header) != STATUS_OK || header != kSystemHeader) return false;
  if (AParcel_readInt32(parcel, &count) != STATUS_OK || !descriptor.has_value()) return false;
  // The sign is tested before the cast, which would turn a negative count into a huge one. For
  // "IFoo" the count must be 4, and 10 bytes are compared.
  if (count < 0 || static_cast<size_t>(count) != descriptor->size()) return false;
  // The units and their 16-bit NUL, exactly as the descriptor (with its terminator) holds them.
  size_t bytes = (descriptor->size() + 1) * sizeof(char16_t);
  const uint8_t* units = readInPlace(parcel, bytes);
  return units != nullptr && std::memcmp(units, descriptor->c_str(), bytes) == 0;
}

}  // namespace binder_host
