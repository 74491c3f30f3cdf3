// Serving from the process's own poll loop (ABinderProcess_setupPolling) over sockets.
//
// The transport's threads still read the sockets (the listener, the event loop, the serving
// threads), but once polling is set up none of them runs a call itself: each hands its
// call to the poll loop, signals an eventfd and waits. The loop's thread sees the eventfd
// readable and runs every waiting call in ABinderProcess_handlePolledCommands, so the process's
// binder code runs only where the process chose. A call that arrives nested inside a call the
// loop runs (the peer calling back on the same channel) runs on the loop's thread at once.
//
// Threads: any thread.
#pragma once

#include <android/binder_status.h>

#include <type_traits>

namespace binder_host {
namespace socket_transport {

// Makes the process serve from its poll loop; *fd is the eventfd to poll (kept by the transport).
// STATUS_INVALID_OPERATION once the thread pool has started, STATUS_NO_INIT if no eventfd can be
// made. A second call gives the same descriptor.
binder_status_t setupPolling(int* fd);

// Runs every call that waits now, on the calling thread. STATUS_INVALID_OPERATION before
// setupPolling.
binder_status_t handlePolledCommands();

// True if a served call that this thread has read must go to the poll loop: the process serves
// from one, and this thread is not running the loop's calls. One atomic load while it does not.
bool handOffToPollLoop();

// Runs `call(context)` on the poll loop and waits until it has run.
void runOnPollLoop(void (*call)(void*), void* context);

// Runs `call`, a served transaction: on the calling thread unless handOffToPollLoop(), in which
// case the loop runs it and this waits until it has.
template <typename Call>
void runServed(Call&& call) {
  if (!handOffToPollLoop()) {
    call();
    return;
  }
  using Plain = std::remove_reference_t<Call>;
  runOnPollLoop([](void* context) { (*static_cast<Plain*>(context))(); }, &call);
}

}  // namespace socket_transport
}  // namespace binder_host
