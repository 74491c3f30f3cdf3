// The hand-off of served calls to a poll loop.
#include "socket/polled_calls.h"

#include <errno.h>
#include <sys/eventfd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "seam/platform_log.h"
#include "socket/sys_ops.h"
#include "socket/thread_pool.h"

namespace binder_host {
namespace socket_transport {
namespace {

struct Waiting {
  void (*call)(void*);
  void* context;
  bool done = false;
};

struct PollState {
  std::mutex mutex;
  std::condition_variable ran;
  int eventFd = -1;                  // -1 until polling is set up
  std::atomic<bool> polling{false};  // eventFd is set: read without the lock on every call
  std::deque<Waiting*> queue;
};

PollState& state() {
  static PollState* polled = new PollState();  // outlives every thread that may hand a call over
  return *polled;
}

// The calling thread is running the loop's calls (handlePolledCommands).
thread_local bool tRunningPolled = false;

}  // namespace

binder_status_t setupPolling(int* fd) {
  PollState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.eventFd < 0) {
      if (isThreadPoolStarted()) return STATUS_INVALID_OPERATION;
      int made = sysOps().eventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (made < 0) {
        logLine("cannot make the eventfd of the poll loop: errno %d", errno);
        return STATUS_NO_INIT;
      }
      s.eventFd = made;
      s.polling.store(true, std::memory_order_release);
    }
    *fd = s.eventFd;
  }
  // From now on the peers' calls are served: the channels of connected services open up.
  startPolledServing();
  return STATUS_OK;
}

binder_status_t handlePolledCommands() {
  PollState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.eventFd < 0) return STATUS_INVALID_OPERATION;
  uint64_t count = 0;
  // Cleared before the queue is read: a call queued after this wakes the loop again.
  sysOps().readCounter(s.eventFd, &count);
  const bool outer = !tRunningPolled;
  tRunningPolled = true;
  while (!s.queue.empty()) {
    Waiting* waiting = s.queue.front();
    s.queue.pop_front();
    lock.unlock();
    waiting->call(waiting->context);
    lock.lock();
    waiting->done = true;
    s.ran.notify_all();
  }
  if (outer) tRunningPolled = false;
  return STATUS_OK;
}

bool handOffToPollLoop() {
  return state().polling.load(std::memory_order_acquire) && !tRunningPolled;
}

void runOnPollLoop(void (*call)(void*), void* context) {
  PollState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  Waiting waiting{call, context};
  s.queue.push_back(&waiting);
  if (sysOps().writeCounter(s.eventFd, 1) < 0) {
    logLine("cannot wake the poll loop: errno %d", errno);
  }
  s.ran.wait(lock, [&] { return waiting.done; });
}

}  // namespace socket_transport
}  // namespace binder_host
