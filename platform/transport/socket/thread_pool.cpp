// The thread-pool settings and what starting the pool tells the peers.
#include "socket/thread_pool.h"

#include <condition_variable>
#include <mutex>

#include "socket/client_sessions.h"

namespace binder_host {
namespace socket_transport {
namespace {

constexpr uint32_t kDefaultMaxThreads = 15;

struct PoolState {
  std::mutex mutex;
  std::condition_variable slotFreed;
  bool started = false;
  bool polled = false;  // served from the process's poll loop
  uint32_t maxThreads = kDefaultMaxThreads;
  uint32_t running = 0;  // calls holding a CallSlot
};

PoolState& pool() {
  static PoolState* state = new PoolState();  // outlives every thread that may ask
  return *state;
}

uint32_t limitLocked() {
  return pool().maxThreads >= UINT32_MAX - 1 ? UINT32_MAX : pool().maxThreads + 1;
}

}  // namespace

bool setThreadPoolMaxThreadCount(uint32_t count) {
  std::lock_guard<std::mutex> lock(pool().mutex);
  if (pool().started) return false;
  pool().maxThreads = count;
  return true;
}

void startThreadPool() {
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    if (pool().started) return;
    pool().started = true;
  }
  raiseServedChannels(servedChannels());
}

void startPolledServing() {
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    if (pool().polled) return;
    pool().polled = true;
  }
  raiseServedChannels(servedChannels());
}

bool isThreadPoolStarted() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return pool().started;
}

void joinThreadPool() {
  startThreadPool();
  // This thread's share of the work is done by the session threads; it stays, as a joined
  // binder thread does.
  std::mutex parked;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(parked);
  for (;;) never.wait(lock);
}

uint32_t servedChannels() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return pool().started || pool().polled ? limitLocked() : 0;
}

uint32_t callLimit() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return limitLocked();
}

CallSlot::CallSlot() {
  std::unique_lock<std::mutex> lock(pool().mutex);
  pool().slotFreed.wait(lock, [] { return pool().running < limitLocked(); });
  ++pool().running;
}

CallSlot::~CallSlot() {
  {
    std::lock_guard<std::mutex> lock(pool().mutex);
    --pool().running;
  }
  pool().slotFreed.notify_one();
}

}  // namespace socket_transport
}  // namespace binder_host
