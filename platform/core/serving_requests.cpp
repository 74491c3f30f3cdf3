// What a local binder asks of the threads that serve it: its callers' security label and a
// minimum scheduling policy (AIBinder_setRequestingSid, _setMinSchedulerPolicy, _setInheritRt).
// The core applies them when it runs a transaction (binder_transact.cpp); a transport that can
// tell its peer's kernel about them reads them with servingRequests.
#include <sched.h>

#include "binder_object.h"
#include "seam/binder_internal.h"
#include "seam/platform_log.h"

namespace binder_host {

ServingRequests servingRequests(const AIBinder* binder) {
  ServingRequests requests;
  const LocalBinder* local = asLocal(binder);
  if (local == nullptr) return requests;
  requests.requestingSid = local->requestingSid.load(std::memory_order_acquire);
  requests.policy = local->minPolicy.load(std::memory_order_acquire);
  requests.priority = local->minPriority.load(std::memory_order_acquire);
  requests.inheritRt = local->inheritRt.load(std::memory_order_acquire);
  return requests;
}

}  // namespace binder_host

extern "C" {

void AIBinder_setRequestingSid(AIBinder* binder, bool requestingSid) {
  binder_host::LocalBinder* local = binder_host::asLocal(binder);
  if (local == nullptr) return;
  local->requestingSid.store(requestingSid, std::memory_order_release);
}

void AIBinder_setMinSchedulerPolicy(AIBinder* binder, int policy, int priority) {
  binder_host::LocalBinder* local = binder_host::asLocal(binder);
  if (local == nullptr) return;
  const bool realTime = policy == SCHED_FIFO || policy == SCHED_RR;
  const bool valid = realTime ? priority >= 1 && priority <= 99
                              : policy == SCHED_OTHER && priority >= -20 && priority <= 19;
  if (!valid) {
    binder_host::logLine(
        "AIBinder_setMinSchedulerPolicy: policy %d with priority %d is none of "
        "SCHED_OTHER -20..19, SCHED_FIFO or SCHED_RR 1..99; ignored",
        policy, priority);
    return;
  }
  local->minPolicy.store(policy, std::memory_order_release);
  local->minPriority.store(priority, std::memory_order_release);
}

void AIBinder_setInheritRt(AIBinder* binder, bool inheritRt) {
  binder_host::LocalBinder* local = binder_host::asLocal(binder);
  if (local == nullptr) return;
  local->inheritRt.store(inheritRt, std::memory_order_release);
}

}  // extern "C"
