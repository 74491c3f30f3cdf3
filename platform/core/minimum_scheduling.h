// The minimum scheduling policy of a local binder (AIBinder_setMinSchedulerPolicy), applied by
// the thread that serves a transaction on it.
#pragma once

namespace binder_host {

// Raises the calling thread to at least `policy` at `priority` while it lives and gives the
// thread its own policy, real-time priority and nice value back when it goes. A real-time policy
// outranks SCHED_OTHER; within the real-time policies a higher priority is stronger, within
// SCHED_OTHER a lower nice value. A thread already as strong is left alone, and so is one the
// system does not let rise (no privilege): the call then runs at the thread's own.
class MinimumSchedulingScope {
 public:
  MinimumSchedulingScope(int policy, int priority);
  ~MinimumSchedulingScope();
  MinimumSchedulingScope(const MinimumSchedulingScope&) = delete;
  MinimumSchedulingScope& operator=(const MinimumSchedulingScope&) = delete;

 private:
  bool policyChanged_ = false;
  bool niceChanged_ = false;
  int savedPolicy_ = 0;
  int savedRtPriority_ = 0;
  int savedNice_ = 0;
};

}  // namespace binder_host
