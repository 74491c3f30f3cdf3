// The tool's IInfoCallback: counts the frame reports of its session and checks each report's
// checksum against the test pattern.
//
// Ownership: made with ndk::SharedRefBase::make; the service holds it through its binder while
// the session lasts. Threads: reports arrive on binder threads; waitFor and stats may be called
// from any thread.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "test_pattern.h"

namespace securecamera_cli {

struct CollectedFrames {
  uint64_t received = 0;
  uint64_t verified = 0;    // checksum matched the test pattern of the reported frame
  uint64_t mismatched = 0;  // wrong checksum, or a report that could not be read
  uint32_t firstFrame = 0;
  uint32_t lastFrame = 0;
  uint32_t dropped = 0;  // as the service reported it
  securecamera::FrameFormat format;
};

class FrameCollector : public aidl::vendor::zorva::hardware::securecamera::BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                         const std::vector<uint8_t>& data) override;

  // Waits until `count` reports have arrived or `timeout` passes, calling `progress` about ten
  // times a second; returns the reports so far. `count` 0 waits until `stop` returns true.
  CollectedFrames waitFor(uint64_t count, std::chrono::milliseconds timeout,
                          const std::function<void(const CollectedFrames&)>& progress,
                          const std::function<bool()>& stop = nullptr);
  CollectedFrames stats() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  CollectedFrames frames_;
};

}  // namespace securecamera_cli
