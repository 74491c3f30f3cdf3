/*
 * Checks incoming frame reports against the test pattern and counts them on binder threads, while
 * another thread waits for enough of them. Both sides share one set of counters under a mutex;
 * each report wakes the waiters, and callers get copies of the counters.
 */
#include "frame_collector.h"

#include "frame_report.h"

namespace securecamera_cli {

ndk::ScopedAStatus FrameCollector::onReceiveCameraInfo(int32_t first, int32_t second,
                                                       const std::vector<uint8_t>& data) {
  std::optional<securecamera::FrameReport> report =
      securecamera::FrameReport::decode(first, second, data);
  bool good = false;
  // A size of 0 or above 16 MiB counts as mismatched without computing a checksum. The checksum is
  // computed before taking the lock, so it does not hold up waiters.
  if (report && report->format.bytes() != 0 && report->format.bytes() <= 16u * 1024 * 1024) {
    good = securecamera::patternChecksum(report->format, report->frame) == report->checksum;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++frames_.received;
  if (good) {
    ++frames_.verified;
    if (frames_.firstFrame == 0) frames_.firstFrame = report->frame;
    frames_.lastFrame = report->frame;
    frames_.dropped = report->dropped;
    frames_.format = report->format;
  } else {
    ++frames_.mismatched;
  }
  arrived_.notify_all();
  return ndk::ScopedAStatus::ok();
}

CollectedFrames FrameCollector::waitFor(uint64_t count, std::chrono::milliseconds timeout,
                                        const std::function<void(const CollectedFrames&)>& progress,
                                        const std::function<bool()>& stop) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (count != 0 && frames_.received >= count) break;
    if (stop && stop()) break;
    if (count != 0 && std::chrono::steady_clock::now() >= deadline) break;
    // Wakes on a report or after 100 ms, so stop and the deadline are checked even when no frames
    // come.
    arrived_.wait_for(lock, std::chrono::milliseconds(100));
    if (progress) {
      CollectedFrames snapshot = frames_;
      // Unlocked so that slow output in progress does not block arriving reports.
      lock.unlock();
      progress(snapshot);
      lock.lock();
    }
  }
  return frames_;
}

CollectedFrames FrameCollector::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

}  // namespace securecamera_cli
