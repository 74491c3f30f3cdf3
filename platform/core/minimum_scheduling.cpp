// Raising a serving thread to its binder's minimum scheduling policy, and restoring it.
#include "minimum_scheduling.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "seam/platform_log.h"

namespace binder_host {
namespace {

// Lifts the calling thread's scheduling for the lifetime of one scope object. The constructor
// reads the thread's policy, real-time priority and nice value, saves them, and then changes at
// most one thing: the policy or the nice value. A flag set only when that change succeeds tells
// the destructor what to undo, so a failed query or a refused raise leaves it nothing to do.
bool isRealTime(int policy) {
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

pid_t threadId() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// Said once per process: a service asked for more than the system grants it.
void reportRefused(const char* what, int error) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    logLine("cannot raise a serving thread to its binder's minimum %s: errno %d", what, error);
  }
}

}  // namespace

MinimumSchedulingScope::MinimumSchedulingScope(int policy, int priority) {
  // The default (SCHED_OTHER at nice 19) asks for nothing: no system call on the call path.
  if (!isRealTime(policy) && priority >= 19) return;
  const pid_t tid = threadId();
  int current = sched_getscheduler(tid);
  if (current < 0) return;
  // The kernel may report this flag mixed into the policy, and then isRealTime would match neither
  // constant.
  current &= ~SCHED_RESET_ON_FORK;
  sched_param param{};
  if (sched_getparam(tid, &param) != 0) return;
  // getpriority can return -1 as a real nice value; only errno, cleared first, tells that from a
  // failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return;
  savedPolicy_ = current;
  savedRtPriority_ = param.sched_priority;
  savedNice_ = nice;
  if (isRealTime(policy)) {
    // Equal priority is enough: a SCHED_FIFO thread at 10 asked for SCHED_RR at 10 stays
    // SCHED_FIFO.
    if (isRealTime(current) && param.sched_priority >= priority) return;
    sched_param wanted{};
    wanted.sched_priority = priority;
    if (sched_setscheduler(tid, policy, &wanted) == 0) {
      policyChanged_ = true;
    } else {
      reportRefused("real-time policy", errno);
    }
    return;
  }
  if (isRealTime(current) || nice <= priority) return;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), priority) == 0) {
    niceChanged_ = true;
  } else {
    reportRefused("nice value", errno);
  }
}

MinimumSchedulingScope::~MinimumSchedulingScope() {
  if (!policyChanged_ && !niceChanged_) return;
  // The id is looked up again, not saved, so the scope must end on the thread that created it.
  const pid_t tid = threadId();
  if (policyChanged_) {
    sched_param own{};
    own.sched_priority = savedRtPriority_;
    if (sched_setscheduler(tid, savedPolicy_, &own) != 0) {
      logLine("cannot give a serving thread its own policy back: errno %d", errno);
    }
  }
  if (niceChanged_ && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), savedNice_) != 0) {
    logLine("cannot give a serving thread its own nice value back: errno %d", errno);
  }
}

}  // namespace binder_host
