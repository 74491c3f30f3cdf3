/*
 * Delivers frame reports to one client: post() fills a bounded queue from the caller's thread, and
 * run() empties it on a thread of its own, calling the client and recording each outcome. mutex_
 * guards the queue, the flags, the statistics and the stored bytes, while threadMutex_ guards
 * starting and joining; start() takes threadMutex_ first, then mutex_. To end a session, call
 * stop() before join(), since join() alone may wait on a thread that is still waiting for reports.
 */
#include "camera_session.h"

#include <android/binder_status.h>

#include <system_error>
#include <utility>

namespace securecamera {

CameraSession::CameraSession(SessionIdentity identity, std::shared_ptr<IInfoCallback> callback,
                             LostHandler onLost)
    : identity_(std::move(identity)), onLost_(std::move(onLost)), callback_(std::move(callback)) {}

CameraSession::~CameraSession() {
  stop();
  join();
}

bool CameraSession::start() {
  std::lock_guard<std::mutex> threadLock(threadMutex_);
  if (thread_.joinable()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  started_ = true;
  return true;
}

bool CameraSession::done() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !started_ || stats_.finished;
}

void CameraSession::post(const FrameReport& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  // posted_ also counts reports later pushed out of the queue: with a budget of 3 the fourth post
  // is ignored even if the client received only two.
  if (identity_.frameBudget != 0 && posted_ >= identity_.frameBudget) return;
  ++posted_;
  if (queue_.size() >= kSessionQueueDepth) {
    queue_.pop_front();
    ++stats_.dropped;
  }
  queue_.push_back(report);
  wake_.notify_one();
}

void CameraSession::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  queue_.clear();
  wake_.notify_one();
}

void CameraSession::join() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // A thread cannot join itself, so a call from the delivery thread, for example through the lost
  // handler, returns without waiting.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

SessionStats CameraSession::stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
}

void CameraSession::store(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  stored_ = std::move(bytes);
}

std::vector<uint8_t> CameraSession::stored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_;
}

void CameraSession::run() {
  bool lost = false;
  for (;;) {
    FrameReport report;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      report = queue_.front();
      queue_.pop_front();
      // Counted when the report leaves: every frame lost before it is in the count by then.
      report.dropped = static_cast<uint32_t>(stats_.dropped);
    }
    ndk::ScopedAStatus status =
        callback_->onReceiveCameraInfo(report.first(), report.second(), report.info());
    // The lock is taken again only once the client has answered, so a slow callback does not hold
    // up post(), stop() or stats().
    std::lock_guard<std::mutex> lock(mutex_);
    if (status.isOk()) {
      ++stats_.reported;
      stats_.lastFrame = report.frame;
    } else {
      ++stats_.failed;
      if (status.getStatus() == STATUS_DEAD_OBJECT) {
        lost = true;
        break;
      }
    }
  }
  // Nothing of the client stays behind the thread: its callback reference goes now.
  callback_.reset();
  if (lost && onLost_) onLost_(identity_.id);
  std::lock_guard<std::mutex> lock(mutex_);
  // Set last, so for a started session done() turns true only after the lost handler has returned.
  stats_.finished = true;
}

}  // namespace securecamera
