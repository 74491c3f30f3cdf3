// The process's binder thread pool, as the socket transport runs it.
//
// A pool thread here is a serving thread (serving_threads.h): it takes a call socket of a session
// whose peer calls into this process while calls arrive on it. A process that connected to a
// service serves none of the service's calls until its pool starts (the service's calls wait, as
// binder calls wait for a looper); from then on it serves up to maxThreads + 1 of them per
// session, with at most maxThreads + 1 serving threads for all sessions together. Calls that
// arrive nested inside this process's own calls need no pool thread at all,
// and a process that accepted a session always serves that peer's calls, on up to
// min(32, maxThreads + 1) channels per session.
//
// However many sessions and channels there are, at most maxThreads + 1 calls run at once in the
// process (the pool's threads and the one that joins it): a served channel holds a CallSlot
// while it runs a call, and further calls wait for one, as binder calls wait for a free looper.
//
// Threads: any thread.
#pragma once

#include <cstdint>

namespace binder_host {
namespace socket_transport {

// False once the pool has started.
bool setThreadPoolMaxThreadCount(uint32_t count);
void startThreadPool();
bool isThreadPoolStarted();
// Starts the pool if needed and parks the calling thread for good.
[[noreturn]] void joinThreadPool();
// The process serves its peers' calls from its own poll loop (polled_calls.h): the connected
// sessions' channels open up as they do when the pool starts, but the pool does not start.
void startPolledServing();
// How many call sockets this process serves per connected session now (0 before the pool starts
// or polling is set up).
uint32_t servedChannels();
// How many calls run at once: maxThreads + 1.
uint32_t callLimit();

// One running call; blocks until fewer than callLimit() run. Not for nested calls: they run on
// a thread that already holds a slot or is the caller's own.
class CallSlot {
 public:
  CallSlot();
  ~CallSlot();
  CallSlot(const CallSlot&) = delete;
  CallSlot& operator=(const CallSlot&) = delete;
};

}  // namespace socket_transport
}  // namespace binder_host
