#include "interface_token.h"

#include "string_allocator.h"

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

bool checkInterfaceToken(const AParcel* parcel, const std::string& descriptor) {
  int32_t policy = 0;
  int32_t workSource = 0;
  int32_t header = 0;
  if (AParcel_readInt32(parcel, &policy) != STATUS_OK) return false;
  if (AParcel_readInt32(parcel, &workSource) != STATUS_OK) return false;
  if (AParcel_readInt32(parcel, &header) != STATUS_OK || header != kSystemHeader) return false;
  std::string named;
  if (AParcel_readString(parcel, &named, stdStringAllocator) != STATUS_OK) return false;
  return named == descriptor;
}

}  // namespace binder_host
