// android.hardware.common.NativeHandle: a set of file descriptors and integers that together
// name a native resource (for instance a buffer), carried as a structured parcelable.
//
// Ownership: a NativeHandle owns its descriptors. It is move-only; destroying it (or replacing
// `fds`) closes every descriptor it holds, last to first. readFromParcel gives it new
// descriptors of its own; writeToParcel leaves its descriptors open (the parcel keeps copies).
//
// Threads: not synchronized; one thread at a time per object.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace aidl {
namespace android {
namespace hardware {
namespace common {

class __attribute__((visibility("default"))) NativeHandle {
 public:
  NativeHandle() = default;
  ~NativeHandle();
  NativeHandle(NativeHandle&&) noexcept = default;
  NativeHandle& operator=(NativeHandle&&) noexcept;
  NativeHandle(const NativeHandle&) = delete;
  NativeHandle& operator=(const NativeHandle&) = delete;

  std::vector<::ndk::ScopedFileDescriptor> fds;
  std::vector<int32_t> ints;

  // Reads the structured parcelable: int32 size counting itself, then the fields that fit inside
  // it; the parcel continues at the end of the size. A size below 4 or past the data:
  // STATUS_BAD_VALUE. On failure the handle holds no descriptor from this parcel.
  binder_status_t readFromParcel(const AParcel* parcel);

  // Writes the size, the descriptors (each must be open: else STATUS_UNEXPECTED_NULL) and ints.
  binder_status_t writeToParcel(AParcel* parcel) const;

  // Ordering compares the descriptor numbers first, then the integers.
  bool operator==(const NativeHandle& rhs) const { return key() == rhs.key(); }
  bool operator!=(const NativeHandle& rhs) const { return key() != rhs.key(); }
  bool operator<(const NativeHandle& rhs) const { return key() < rhs.key(); }
  bool operator<=(const NativeHandle& rhs) const { return key() <= rhs.key(); }
  bool operator>(const NativeHandle& rhs) const { return key() > rhs.key(); }
  bool operator>=(const NativeHandle& rhs) const { return key() >= rhs.key(); }

  // e.g. "NativeHandle{fds: [3, 4], ints: [1, 2]}"
  std::string toString() const;

  static const char* descriptor;

 private:
  std::tuple<const std::vector<::ndk::ScopedFileDescriptor>&, const std::vector<int32_t>&> key()
      const {
    return std::tie(fds, ints);
  }
  void closeAll();
};

}  // namespace common
}  // namespace hardware
}  // namespace android
}  // namespace aidl
