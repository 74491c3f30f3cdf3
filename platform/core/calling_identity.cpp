// AIBinder_getCallingUid/Pid/Sid and AIBinder_isHandlingTransaction: a per-thread identity set
// while an incoming transaction runs.
#include "calling_identity.h"

#include <unistd.h>

namespace binder_host {
namespace {

// While `set` is false, `caller` is ignored, so a stored uid or pid of 0 is a real answer only
// when `set` is true.
struct ThreadIdentity {
  bool set = false;
  CallerIdentity caller{0, 0, nullptr};
};

// One copy per thread, so no lock is needed, and a thread started by a handler begins without an
// identity.
thread_local ThreadIdentity tCurrent;

}  // namespace

CallingIdentityScope::CallingIdentityScope(const CallerIdentity& caller)
    : hadPrevious_(tCurrent.set), previous_(tCurrent.caller) {
  tCurrent.set = true;
  tCurrent.caller = caller;
}

// Scopes must end in reverse order on the thread that made them: each puts back what it found.
CallingIdentityScope::~CallingIdentityScope() {
  tCurrent.set = hadPrevious_;
  tCurrent.caller = previous_;
}

}  // namespace binder_host

extern "C" {

uid_t AIBinder_getCallingUid(void) {
  return binder_host::tCurrent.set ? binder_host::tCurrent.caller.uid : getuid();
}

pid_t AIBinder_getCallingPid(void) {
  return binder_host::tCurrent.set ? binder_host::tCurrent.caller.pid : getpid();
}

const char* AIBinder_getCallingSid(void) {
  return binder_host::tCurrent.set ? binder_host::tCurrent.caller.sid : nullptr;
}

bool AIBinder_isHandlingTransaction(void) {
  return binder_host::tCurrent.set;
}

}  // extern "C"
