// The ISecureCamera implementation that the benchmarks call, in the bench service process and in
// process. Every operation does the least it can, so a measurement shows the cost of the call
// path and not of a camera:
//
//   InitCameraHal, EndCamera  result 0.
//   StartCamera               result = number of descriptors in the handle (0 without one).
//   SendData                  result = size of data. A value from kPinServingThread on also
//                             pins the binder thread that runs the call to CPU value -
//                             kPinServingThread - 1 (to every CPU again for kPinServingThread):
//                             the transport pairs a calling thread with one serving thread, so
//                             the small-call benchmark can fix the placement of both.
//   GetData                   leaves the zero bytes the dispatcher prepared; result = their size.
//   InitCameraTa              value = 0: drops the callback at once (a lifetime round trip).
//                             value = n > 0: calls the callback once untimed, then n times
//                             timed on the calling thread (nested inside this call); result is
//                             the nanoseconds the n calls took, at most INT32_MAX.
//                             value = -n < 0: the same from a thread of this process, so the
//                             callbacks travel to the client's own thread pool.
//                             A failing callback gives its status back.
//
// Threads: every operation may run on several binder threads at once; the object has no state.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>

namespace bench {

class BenchCamera : public aidl::vendor::zorva::hardware::securecamera::BnSecureCamera {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t* result) override;
  ndk::ScopedAStatus StartCamera(
      int32_t value, const std::vector<uint8_t>& data,
      const std::optional<aidl::android::hardware::common::NativeHandle>& handle,
      int32_t* result) override;
  ndk::ScopedAStatus InitCameraTa(
      int32_t value, const std::vector<uint8_t>& data,
      const std::shared_ptr<aidl::vendor::zorva::hardware::securecamera::IInfoCallback>& callback,
      int32_t* result) override;
  ndk::ScopedAStatus EndCamera(int32_t* result) override;
  ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                              int32_t* result) override;
  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override;
};

// SendData's value that pins the serving thread (see above).
inline constexpr int32_t kPinServingThread = 1 << 20;

// The instance name the bench service registers.
inline constexpr const char* kBenchInstance =
    "vendor.zorva.hardware.securecamera.ISecureCamera/bench";

}  // namespace bench
