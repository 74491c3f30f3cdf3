/*
 * Answers camera calls with trivial results and, on request, times callbacks into the client.
 * InitCameraTa picks the thread that runs timeCallbacks by the sign of its value; SendData doubles
 * as the command that pins the serving thread. No state is kept between calls, so calls need no
 * order among themselves.
 */
#include "bench_camera.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "thread_placement.h"

namespace bench {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;

namespace {

// One untimed call, then `count` timed ones; *nanoseconds gets the time of the timed ones.
ndk::ScopedAStatus timeCallbacks(const std::shared_ptr<IInfoCallback>& callback, int32_t count,
                                 const std::vector<uint8_t>& data, int32_t* nanoseconds) {
  // The untimed call keeps first-use costs out of the figure and reports a dead callback before
  // the clock starts.
  ndk::ScopedAStatus status = callback->onReceiveCameraInfo(0, 0, data);
  if (!status.isOk()) return status;
  auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < count; ++i) {
    status = callback->onReceiveCameraInfo(i, count, data);
    if (!status.isOk()) return status;
  }
  auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  // The result is an int32_t, so a run longer than about 2.147 seconds reports 2147483647 instead
  // of wrapping to a negative number.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  *nanoseconds = static_cast<int32_t>(elapsed < kMax ? elapsed : kMax);
  return status;
}

}  // namespace

ndk::ScopedAStatus BenchCamera::InitCameraHal(int32_t* result) {
  *result = 0;
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus BenchCamera::StartCamera(int32_t /*value*/, const std::vector<uint8_t>& /*data*/,
                                            const std::optional<NativeHandle>& handle,
                                            int32_t* result) {
  *result = handle ? static_cast<int32_t>(handle->fds.size()) : 0;
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus BenchCamera::InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                             const std::shared_ptr<IInfoCallback>& callback,
                                             int32_t* result) {
  *result = 0;
  if (value == 0) return ndk::ScopedAStatus::ok();
  if (!callback) return ndk::ScopedAStatus::fromStatus(STATUS_UNEXPECTED_NULL);
  if (value > 0) return timeCallbacks(callback, value, data, result);
  ndk::ScopedAStatus status = ndk::ScopedAStatus::ok();
  // -64 becomes 64 callbacks. INT32_MIN has no positive counterpart and negating it would
  // overflow, so it becomes INT32_MAX.
  int32_t count =
      value == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -value;
  // The thread writes status and *result through references to this frame, so the join must come
  // before status is read or the frame ends.
  std::thread worker([&] { status = timeCallbacks(callback, count, data, result); });
  worker.join();
  return status;
}

ndk::ScopedAStatus BenchCamera::EndCamera(int32_t* result) {
  *result = 0;
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus BenchCamera::SendData(int32_t value, const std::vector<uint8_t>& data,
                                         int32_t* result) {
  // Subtracting one more than kPinServingThread leaves room for "unpin": kPinServingThread + 4
  // pins to CPU 3, kPinServingThread itself passes -1. Smaller values are plain payload calls.
  if (value >= kPinServingThread && !pinCallingThread(value - kPinServingThread - 1)) {
    return ndk::ScopedAStatus::fromStatus(STATUS_INVALID_OPERATION);
  }
  *result = static_cast<int32_t>(data.size());
  return ndk::ScopedAStatus::ok();
}

ndk::ScopedAStatus BenchCamera::GetData(int32_t /*value*/, std::vector<uint8_t>* data,
                                        int32_t* result) {
  *result = static_cast<int32_t>(data->size());
  return ndk::ScopedAStatus::ok();
}

}  // namespace bench
