// The identity of the process whose transaction the current thread serves.
#pragma once

#include "seam/binder_internal.h"

namespace binder_host {

// Makes AIBinder_getCallingUid/Pid report `caller` on this thread while it lives, and restores
// what they reported before when it goes (scopes nest).
class CallingIdentityScope {
 public:
  explicit CallingIdentityScope(const CallerIdentity& caller);
  ~CallingIdentityScope();
  CallingIdentityScope(const CallingIdentityScope&) = delete;
  CallingIdentityScope& operator=(const CallingIdentityScope&) = delete;

 private:
  bool hadPrevious_;
  CallerIdentity previous_;
};

}  // namespace binder_host
