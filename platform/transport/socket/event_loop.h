// The process's event loop: one thread that watches every socket of the transport that waits
// for its peer (control sockets of all sessions, channels between calls) with epoll, and the
// deadlines that go with them, so that an idle session costs no thread.
//
// A watched socket has a Handler. The loop calls it on its own thread when epoll reports the
// socket (level-triggered, with the events it reports) or when the deadline set for it passed.
// Handlers must not block: they read what is there without waiting and hand longer work (a call,
// the end of a session) to other threads.
//
// Ownership: the loop holds each handler (shared_ptr) while its socket is watched; the owner of
// the socket keeps it open until unwatch(). Threads: every method may be called from any thread,
// the loop's own (from inside a handler) included. After unwatch() the loop calls the handler
// no more, except that a call already under way on the loop's thread finishes: a handler must
// stay safe to call until then. The loop's thread and its two descriptors (the epoll set and an
// eventfd) start with the first watch and end when nothing is watched any more.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace binder_host {
namespace socket_transport {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using WatchId = uint64_t;  // 0 is never a watch

  class Handler {
   public:
    virtual ~Handler() = default;
    // The socket is ready: EPOLLIN, EPOLLRDHUP, EPOLLHUP, EPOLLERR as epoll reported them.
    virtual void onReady(WatchId id, uint32_t events) = 0;
    // The deadline set with setDeadline passed (it is cleared before the call).
    virtual void onDeadline(WatchId id) = 0;
  };

  // The process's loop (never null; its thread starts with the first watch).
  static EventLoop* get();

  // Watches `fd` for `events` (EPOLLIN, EPOLLRDHUP; EPOLLHUP and EPOLLERR always). 0 if epoll
  // refused it, or the loop could not start (no descriptor or thread left).
  WatchId watch(int fd, uint32_t events, std::shared_ptr<Handler> handler);
  // Changes the events watched (0: only EPOLLHUP and EPOLLERR). Does nothing once unwatched.
  void rearm(WatchId id, uint32_t events);
  // The handler's onDeadline runs once `at` passed; Clock::time_point::max() clears it.
  void setDeadline(WatchId id, Clock::time_point at);
  // Stops watching and lets go of the handler. Does nothing if `id` is not watched.
  void unwatch(WatchId id);

  // True on the loop's thread (inside a handler).
  static bool onLoopThread();

  // Sockets watched now (for tests and diagnostics).
  size_t watched() const;

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

 private:
  struct State;
  explicit EventLoop(State* state) : state_(state) {}
  // Starts the loop's thread and descriptors if they are not running. Call with the lock held.
  bool startLocked();
  void run(int epoll, int wake);

  State* const state_;  // never freed: the loop outlives every session
};

}  // namespace socket_transport
}  // namespace binder_host
