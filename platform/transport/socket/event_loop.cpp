// The event loop: epoll, a wake-up eventfd and a table of deadlines, served by one thread.
#include "socket/event_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "seam/platform_thread.h"
#include "socket/serving_threads.h"
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {
namespace {

constexpr int kEventsPerWait = 64;
constexpr EventLoop::WatchId kWakeId = 0;

}  // namespace

struct EventLoop::State {
  struct Entry {
    int fd = -1;
    std::shared_ptr<Handler> handler;
    Clock::time_point deadline = Clock::time_point::max();
  };

  mutable std::mutex mutex;  // everything below
  // While something is watched: the epoll set, the eventfd that wakes the loop (a nearer
  // deadline set from another thread, or nothing left to watch) and the loop's thread.
  bool running = false;
  int epoll = -1;
  int wake = -1;
  std::map<WatchId, Entry> entries;
  std::set<std::pair<Clock::time_point, WatchId>> deadlines;
  WatchId nextId = 1;
};

namespace {

// Atomic, as the loop's thread reads it and a forked child's handler replaces it: the child has
// no loop thread, but nothing else orders its write after that thread's last reads.
std::atomic<EventLoop*> gLoop{nullptr};
thread_local bool tOnLoopThread = false;

void wakeLocked(int wake) {
  sysOps().writeCounter(wake, 1);
}

}  // namespace

EventLoop* EventLoop::get() {
  // A forked child has the parent's loop but not its thread: it starts with a loop of its own
  // (the parent's sessions are of no use to it anyway).
  static const bool made = [] {
    gLoop.store(new EventLoop(new State()), std::memory_order_release);
    pthread_atfork(nullptr, nullptr,
                   [] { gLoop.store(new EventLoop(new State()), std::memory_order_release); });
    return true;
  }();
  (void)made;
  return gLoop.load(std::memory_order_acquire);
}

bool EventLoop::startLocked() {
  if (state_->running) return true;
  SysOps& ops = sysOps();
  int epoll = ops.epollCreate(EPOLL_CLOEXEC);
  int wake = ops.eventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event wakeEvent{};
  wakeEvent.events = EPOLLIN;
  wakeEvent.data.u64 = kWakeId;
  if (epoll >= 0 && wake >= 0 && ops.epollCtl(epoll, EPOLL_CTL_ADD, wake, &wakeEvent) == 0 &&
      startPlatformThread("events", [this, epoll, wake] { run(epoll, wake); })) {
    state_->epoll = epoll;
    state_->wake = wake;
    state_->running = true;
    return true;
  }
  if (epoll >= 0) ops.close(epoll);
  if (wake >= 0) ops.close(wake);
  return false;
}

EventLoop::WatchId EventLoop::watch(int fd, uint32_t events, std::shared_ptr<Handler> handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!startLocked()) return 0;
  WatchId id = state_->nextId++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (sysOps().epollCtl(state_->epoll, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
  State::Entry& entry = state_->entries[id];
  entry.fd = fd;
  entry.handler = std::move(handler);
  return id;
}

void EventLoop::rearm(WatchId id, uint32_t events) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->entries.find(id);
  if (it == state_->entries.end()) return;
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  sysOps().epollCtl(state_->epoll, EPOLL_CTL_MOD, it->second.fd, &event);
}

void EventLoop::setDeadline(WatchId id, Clock::time_point at) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->entries.find(id);
    if (it == state_->entries.end()) return;
    State::Entry& entry = it->second;
    if (entry.deadline != Clock::time_point::max()) state_->deadlines.erase({entry.deadline, id});
    entry.deadline = at;
    if (at == Clock::time_point::max()) return;
    state_->deadlines.insert({at, id});
    // The loop computes its wait before each epoll_wait: only another thread must wake it, and
    // only for a deadline nearer than every other.
    const bool wake = state_->deadlines.begin()->second == id && !tOnLoopThread;
    if (wake) wakeLocked(state_->wake);
  }
}

void EventLoop::unwatch(WatchId id) {
  std::shared_ptr<Handler> handler;  // let go of outside the lock: it may end a session
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->entries.find(id);
    if (it == state_->entries.end()) return;
    sysOps().epollCtl(state_->epoll, EPOLL_CTL_DEL, it->second.fd, nullptr);
    if (it->second.deadline != Clock::time_point::max()) {
      state_->deadlines.erase({it->second.deadline, id});
    }
    handler = std::move(it->second.handler);
    state_->entries.erase(it);
    // With nothing left to watch the loop ends (and starts again with the next watch).
    if (state_->entries.empty() && !tOnLoopThread) wakeLocked(state_->wake);
  }
}

size_t EventLoop::watched() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->entries.size();
}

bool EventLoop::onLoopThread() {
  return tOnLoopThread;
}

void EventLoop::run(int epoll, int wake) {
  tOnLoopThread = true;
  epoll_event events[kEventsPerWait];
  for (;;) {
    int timeoutMs = -1;
    bool endIdle = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->entries.empty()) {
        // Nothing to watch: the loop goes, with its descriptors, until the next watch; so do
        // the serving threads, which have nothing left to serve.
        sysOps().close(epoll);
        sysOps().close(wake);
        state_->epoll = -1;
        state_->wake = -1;
        state_->running = false;
        endIdle = true;
      } else if (!state_->deadlines.empty()) {
        auto left = state_->deadlines.begin()->first - Clock::now();
        // Rounded up, so that the loop never wakes just before a deadline and spins.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        timeoutMs = static_cast<int>(std::clamp<int64_t>(ms, 0, 60000));
      }
    }
    if (endIdle) {
      endIdleServingThreads();
      return;
    }
    int ready = sysOps().epollWait(epoll, events, kEventsPerWait, timeoutMs);
    if (ready < 0 && errno != EINTR) {
      // Nothing the loop can mend (a test's injected fault): try again a little later.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < ready; ++i) {
      WatchId id = events[i].data.u64;
      if (id == kWakeId) {
        uint64_t count;
        sysOps().readCounter(wake, &count);
        continue;
      }
      std::shared_ptr<Handler> handler;
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto it = state_->entries.find(id);
        if (it != state_->entries.end()) handler = it->second.handler;
      }
      if (handler != nullptr) handler->onReady(id, events[i].events);
    }
    std::vector<std::pair<WatchId, std::shared_ptr<Handler>>> expired;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      const Clock::time_point now = Clock::now();
      while (!state_->deadlines.empty() && state_->deadlines.begin()->first <= now) {
        WatchId id = state_->deadlines.begin()->second;
        state_->deadlines.erase(state_->deadlines.begin());
        auto it = state_->entries.find(id);
        if (it == state_->entries.end()) continue;
        it->second.deadline = Clock::time_point::max();
        expired.emplace_back(id, it->second.handler);
      }
    }
    for (auto& [id, handler] : expired) handler->onDeadline(id);
  }
}

}  // namespace socket_transport
}  // namespace binder_host
