// The clock of a stream: a thread that calls a handler once per frame at a given rate.
//
// Frames are numbered from 1. After a stall (a slow handler, a suspended process) the producer
// does not burst to catch up; it continues at the rate from the current time.
// Threads: start, setRate and stop may be called from any thread except the producer's own
// (the handler must not call stop). The handler runs on the producer thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace securecamera {

class FrameProducer {
 public:
  using FrameHandler = std::function<void(uint32_t frame)>;

  FrameProducer() = default;
  ~FrameProducer();  // stops
  FrameProducer(const FrameProducer&) = delete;
  FrameProducer& operator=(const FrameProducer&) = delete;

  // Starts producing at `rate` frames per second (> 0); false if already started or no thread
  // could be made.
  bool start(int32_t rate, FrameHandler handler);
  void setRate(int32_t rate);
  // Stops and joins the thread; the handler is not called again once stop returns.
  void stop();

 private:
  void run();
  std::chrono::steady_clock::duration periodLocked() const;

  FrameHandler handler_;
  std::mutex mutex_;
  std::condition_variable wake_;
  int32_t rate_ = 1;
  bool stopping_ = false;
  bool rateChanged_ = false;
  std::thread thread_;
};

}  // namespace securecamera
