// The threads that serve the peers' calls: the process's binder thread pool as the socket
// transport runs it.
//
// A channel on which the peer calls is watched by the event loop while it carries nothing. When
// a call arrives the loop hands the channel to a serving thread, which reads the call itself,
// runs it and writes the reply, and then stays on that channel for the next call for a moment
// (so a caller that calls again at once finds the same thread waiting on its socket, with no
// hand-off) before it gives the channel back to the loop. So threads serve channels that carry
// calls, not channels that exist: an idle session costs no thread.
//
// At most limit() serving threads run (callLimit(), the pool's maxThreads + 1); a channel that
// becomes ready while all of them are busy waits in line, and a thread that finishes a call while
// channels wait in line gives its own back at once instead of staying on it. A serving thread
// that has had nothing to do for a second ends, and every idle one ends when the process has no
// session left.
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace binder_host {
namespace socket_transport {

// Work for a serving thread: serving one channel until it goes idle.
using ServingJob = std::function<void()>;

// Runs `job` on a serving thread: an idle one, a new one below the limit, or else the first one
// that is free. False if no thread exists to run it and none could be started (the job is
// dropped; the caller decides what that means).
bool serveOnPoolThread(ServingJob job);

// True when jobs wait for a serving thread: a thread that could stay on its channel gives it
// back instead.
bool servingJobsWaiting();

// Serving threads running now (idle ones included).
size_t servingThreads();

// Ends the idle serving threads now instead of after their idle time: the process has no socket
// left to serve (the event loop stopped).
void endIdleServingThreads();

}  // namespace socket_transport
}  // namespace binder_host
