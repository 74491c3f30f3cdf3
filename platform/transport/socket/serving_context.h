// Which sockets the current thread is serving a transaction on.
//
// While a thread runs an incoming transaction that arrived on a call socket, a call it makes
// back into the same session goes out on that very socket: the peer's thread that is waiting
// there for its reply serves it (nested, as binder does), so no extra thread is needed on
// either side and a peer without a thread pool can still take callbacks during its own call.
//
// Threads: thread-local; each thread sees only its own stack.
#pragma once

namespace binder_host {
namespace socket_transport {

class Session;
struct Channel;

// Pushes (session, channel) for the lifetime of the scope.
class ServingScope {
 public:
  ServingScope(const Session* session, Channel* channel);
  ~ServingScope();
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  ServingScope* const outer_;
  const Session* const session_;
  Channel* const channel_;

  friend Channel* servingChannel(const Session* session);
};

// The innermost channel of `session` this thread is serving on, or null.
Channel* servingChannel(const Session* session);

}  // namespace socket_transport
}  // namespace binder_host
