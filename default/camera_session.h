// One client's session: the callback it registered with InitCameraTa and the thread that reports
// frames to it.
//
// The producer posts a report per frame (post never blocks); the session's delivery thread calls
// the client's onReceiveCameraInfo for each, in order. A client too slow to keep up loses the
// oldest reports beyond kSessionQueueDepth, counted as dropped. When the callback answers
// STATUS_DEAD_OBJECT the session calls its lost handler once, from its delivery thread.
//
// Ownership: the session owns its callback reference until its delivery thread ends; stop()
// asks the thread to end after the call in flight, join() waits for it (never from the
// delivery thread itself). Threads: every method may be called from any thread.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <securecamera/protocol.h>

#include "frame_report.h"

namespace securecamera {

using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;

struct SessionIdentity {
  uint64_t id = 0;
  pid_t pid = 0;
  uid_t uid = 0;
  std::string label;
  // Frames to report before the session falls silent; 0 for no limit.
  uint32_t frameBudget = 0;
};

struct SessionStats {
  uint64_t reported = 0;  // reports the callback accepted
  uint64_t dropped = 0;   // reports lost because the client was too slow
  uint64_t failed = 0;    // reports the callback answered with an error
  uint32_t lastFrame = 0;
  bool finished = false;  // the delivery thread has ended
};

class CameraSession {
 public:
  using LostHandler = std::function<void(uint64_t id)>;

  CameraSession(SessionIdentity identity, std::shared_ptr<IInfoCallback> callback,
                LostHandler onLost);
  ~CameraSession();  // stops and joins
  CameraSession(const CameraSession&) = delete;
  CameraSession& operator=(const CameraSession&) = delete;

  // Starts the delivery thread; false if the system refused a thread or the session was
  // stopped before it started.
  bool start();
  // True once the delivery thread has finished, or if it never started.
  bool done() const;

  // Queues a report of `report.frame` (its `dropped` is filled in by the session).
  void post(const FrameReport& report);

  void stop();
  void join();

  const SessionIdentity& identity() const { return identity_; }
  SessionStats stats() const;

  void store(std::vector<uint8_t> bytes);
  std::vector<uint8_t> stored() const;

 private:
  void run();

  const SessionIdentity identity_;
  const LostHandler onLost_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FrameReport> queue_;
  bool stopping_ = false;
  bool started_ = false;
  uint64_t posted_ = 0;
  SessionStats stats_;
  std::vector<uint8_t> stored_;
  // Touched only by the delivery thread once it runs, and by the constructor and destructor.
  std::shared_ptr<IInfoCallback> callback_;

  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace securecamera
