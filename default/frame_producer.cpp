/*
 * Calls a handler at a steady rate from one thread, which sleeps until the next frame is due, the
 * rate changes or stop() is called. mutex_ guards the rate and both flags, and is released while
 * the handler runs so that setRate() and stop() need not wait for it to get the lock.
 */
#include "frame_producer.h"

#include <system_error>
#include <utility>

namespace securecamera {

FrameProducer::~FrameProducer() {
  stop();
}

bool FrameProducer::start(int32_t rate, FrameHandler handler) {
  if (rate <= 0 || thread_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rate_ = rate;
    stopping_ = false;
  }
  handler_ = std::move(handler);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void FrameProducer::setRate(int32_t rate) {
  if (rate <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  rate_ = rate;
  rateChanged_ = true;
  wake_.notify_one();
}

void FrameProducer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

std::chrono::steady_clock::duration FrameProducer::periodLocked() const {
  // At 30 frames per second and a nanosecond clock this gives 33,333,333 ns; start() and setRate()
  // refuse rates of 0 or less, so the divisor stays positive.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)) /
         rate_;
}

void FrameProducer::run() {
  using Clock = std::chrono::steady_clock;
  uint32_t frame = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point next = Clock::now() + periodLocked();
  for (;;) {
    if (wake_.wait_until(lock, next, [this] { return stopping_ || rateChanged_; })) {
      if (stopping_) return;
      rateChanged_ = false;
      next = Clock::now() + periodLocked();
      continue;
    }
    lock.unlock();
    handler_(++frame);
    lock.lock();
    if (stopping_) return;
    Clock::time_point now = Clock::now();
    next += periodLocked();
    // With a 100 ms period and a handler that took 350 ms, next would lie 250 ms in the past, so
    // the schedule restarts at now + 100 ms.
    if (next < now) next = now + periodLocked();
  }
}

}  // namespace securecamera
