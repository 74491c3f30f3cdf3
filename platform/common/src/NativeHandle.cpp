// NativeHandle as a structured parcelable: int32 size counting itself, then the descriptors (an
// array of required descriptors) and the integers (an int32 array). A reader reads the fields
// that lie inside the size and continues at its end, so a newer writer may append fields.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <android/binder_parcel_utils.h>

#include <sstream>
#include <utility>

namespace aidl {
namespace android {
namespace hardware {
namespace common {

const char* NativeHandle::descriptor = "android.hardware.common.NativeHandle";

// The integers go first, then the descriptors, last to first, then their vector.
NativeHandle::~NativeHandle() {
  std::vector<int32_t>().swap(ints);
  closeAll();
}

NativeHandle& NativeHandle::operator=(NativeHandle&& other) noexcept {
  if (this != &other) {
    closeAll();
    fds = std::move(other.fds);
    ints = std::move(other.ints);
  }
  return *this;
}

void NativeHandle::closeAll() {
  while (!fds.empty()) fds.pop_back();
}

namespace {

// Reads one field if the structure still has room for it; a field that runs past the end of the
// structure is malformed.
template <typename Field>
binder_status_t readField(const AParcel* parcel, int32_t start, int32_t size, Field* field,
                          bool* present) {
  int32_t position = AParcel_getDataPosition(parcel);
  *present = position - start < size;
  if (!*present) return STATUS_OK;
  binder_status_t status = ::ndk::AParcel_readVector(parcel, field);
  if (status != STATUS_OK) return status;
  return AParcel_getDataPosition(parcel) - start > size ? STATUS_BAD_VALUE : STATUS_OK;
}

}  // namespace

binder_status_t NativeHandle::readFromParcel(const AParcel* parcel) {
  int32_t start = AParcel_getDataPosition(parcel);
  int32_t size = 0;
  binder_status_t status = AParcel_readInt32(parcel, &size);
  if (status != STATUS_OK) return status;
  if (size < 4 || size > AParcel_getDataSize(parcel) - start) {
    AParcel_setDataPosition(parcel, start);
    return STATUS_BAD_VALUE;
  }
  // Read into fresh containers: on failure they close what they received and this handle keeps
  // what it had.
  std::vector<::ndk::ScopedFileDescriptor> newFds;
  std::vector<int32_t> newInts;
  bool present = false;
  status = readField(parcel, start, size, &newFds, &present);
  if (status == STATUS_OK && present) status = readField(parcel, start, size, &newInts, &present);
  if (status != STATUS_OK) {
    while (!newFds.empty()) newFds.pop_back();
    AParcel_setDataPosition(parcel, start);
    return status;
  }
  closeAll();
  fds = std::move(newFds);
  ints = std::move(newInts);
  return AParcel_setDataPosition(parcel, start + size);
}

binder_status_t NativeHandle::writeToParcel(AParcel* parcel) const {
  int32_t start = AParcel_getDataPosition(parcel);
  binder_status_t status = AParcel_writeInt32(parcel, 0);
  if (status == STATUS_OK) status = ::ndk::AParcel_writeVector(parcel, fds);
  if (status == STATUS_OK) status = ::ndk::AParcel_writeVector(parcel, ints);
  if (status != STATUS_OK) return status;
  int32_t end = AParcel_getDataPosition(parcel);
  status = AParcel_setDataPosition(parcel, start);
  if (status == STATUS_OK) status = AParcel_writeInt32(parcel, end - start);
  if (status == STATUS_OK) status = AParcel_setDataPosition(parcel, end);
  return status;
}

std::string NativeHandle::toString() const {
  std::ostringstream out;
  out << "NativeHandle{fds: [";
  for (size_t i = 0; i < fds.size(); ++i) out << (i == 0 ? "" : ", ") << fds[i].get();
  out << "], ints: [";
  for (size_t i = 0; i < ints.size(); ++i) out << (i == 0 ? "" : ", ") << ints[i];
  out << "]}";
  return out.str();
}

}  // namespace common
}  // namespace hardware
}  // namespace android
}  // namespace aidl
