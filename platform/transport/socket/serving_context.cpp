// The per-thread stack of channels being served.
#include "socket/serving_context.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Scopes link through outer_ into a list headed here, so they must end in reverse order, on the
// thread that made them.
thread_local ServingScope* tInnermost = nullptr;

}  // namespace

ServingScope::ServingScope(const Session* session, Channel* channel)
    : outer_(tInnermost), session_(session), channel_(channel) {
  tInnermost = this;
}

ServingScope::~ServingScope() {
  tInnermost = outer_;
}

Channel* servingChannel(const Session* session) {
  for (ServingScope* scope = tInnermost; scope != nullptr; scope = scope->outer_) {
    // With scopes open for sessions 1, 2, 1, a lookup for 1 stops at the third scope's channel.
    if (scope->session_ == session) return scope->channel_;
  }
  return nullptr;
}

}  // namespace socket_transport
}  // namespace binder_host
