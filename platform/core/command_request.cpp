/*
 * Marshals an argument list as an int32 count followed by that many strings. The writer refuses
 * what an int32 cannot express; the reader trusts the count only after holding it against the
 * bytes left, then fills its own strings and builds the callback's pointer array over them.
 */
#include "command_request.h"

#include <cstring>

#include "seam/string_allocator.h"

namespace binder_host {

binder_status_t writeCommandArgs(AParcel* parcel, const char** args, uint32_t count) {
  if (count > 0 && args == nullptr) return STATUS_UNEXPECTED_NULL;
  if (count > static_cast<uint32_t>(INT32_MAX)) return STATUS_BAD_VALUE;
  binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(count));
  // A failure here leaves the count and the earlier arguments in the parcel.
  for (uint32_t i = 0; i < count && status == STATUS_OK; ++i) {
    if (args[i] == nullptr) return STATUS_UNEXPECTED_NULL;
    size_t length = std::strlen(args[i]);
    if (length > static_cast<size_t>(INT32_MAX)) return STATUS_BAD_VALUE;
    status = AParcel_writeString(parcel, args[i], static_cast<int32_t>(length));
  }
  return status;
}

binder_status_t readCommandArgs(const AParcel* parcel, CommandArgs* args) {
  int32_t count = 0;
  binder_status_t status = AParcel_readInt32(parcel, &count);
  if (status != STATUS_OK) return status;
  // Every String takes at least one int32, so a count above that is a lie.
  int32_t remaining = AParcel_getDataSize(parcel) - AParcel_getDataPosition(parcel);
  // With 20 bytes left a count of 5 passes and 6 is refused; dividing avoids the overflow that
  // count * 4 could cause.
  if (count < 0 || remaining < 0 || count > remaining / 4) return STATUS_BAD_VALUE;
  try {
    args->values.assign(static_cast<size_t>(count), std::string());
    for (std::string& value : args->values) {
      status = AParcel_readString(parcel, &value, stdStringAllocator);
      if (status != STATUS_OK) return status;
    }
    args->pointers.clear();
    // Pointers are taken only once all strings are filled, since filling one may move its buffer.
    // The closing null makes `pointers` one longer than the count.
    for (const std::string& value : args->values) args->pointers.push_back(value.c_str());
    args->pointers.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  return STATUS_OK;
}

}  // namespace binder_host
