// The access policy, read once, and the same-user rule for names it does not govern.
#include "socket/name_access.h"

#include <mutex>

#include "service_policy.h"
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {
namespace {

struct LoadedPolicy {
  binder_policy::ServicePolicy policy;
  bool usable = false;
  std::string error;
};

const LoadedPolicy& loaded() {
  static LoadedPolicy* instance = [] {
    auto* made = new LoadedPolicy();  // lives as long as the process: session threads ask it
    made->usable = made->policy.load(binder_policy::policyDirectories(), &made->error);
    if (!made->usable) made->error = "the access policy cannot be used: " + made->error;
    return made;
  }();
  return *instance;
}

// The policy's decision, or the fallback where no rule governs the name.
bool decide(binder_policy::Decision decision, bool fallback) {
  return decision == binder_policy::Decision::kNoRule
             ? fallback
             : decision == binder_policy::Decision::kAllowed;
}

}  // namespace

bool policyUsable(std::string* why) {
  const LoadedPolicy& p = loaded();
  if (!p.usable) *why = p.error;
  return p.usable;
}

bool policyGoverns(bool shared, const std::string& instance) {
  const LoadedPolicy& p = loaded();
  return shared && p.usable && p.policy.ruleFor(instance) != nullptr;
}

bool mayRegister(bool shared, const std::string& instance, std::string* why) {
  if (!shared) return true;
  if (!policyUsable(why)) return false;
  // Without a rule anybody may register in a registry it can write to.
  return decide(loaded().policy.mayRegister(instance, sysOps().geteuid(), why), true);
}

bool mayFind(bool shared, const std::string& instance, std::string* why) {
  if (!shared) return true;
  if (!policyUsable(why)) return false;
  // Without a rule the service decides by the same-user rule.
  return decide(loaded().policy.mayFind(instance, sysOps().geteuid(), why), true);
}

bool clientMayUse(bool shared, const PeerCredentials& client, const std::string& instance,
                  std::string* why) {
  binder_policy::Decision decision = binder_policy::Decision::kNoRule;
  if (shared) {
    if (!policyUsable(why)) return false;
    decision = loaded().policy.mayFind(instance, client.uid, why);
  }
  if (decision == binder_policy::Decision::kNoRule) {
    *why = "uid " + std::to_string(client.uid) + " is neither this service's user nor root";
  }
  return decide(decision, clientAllowed(client));
}

bool mayServe(bool shared, uid_t uid, const std::string& instance, std::string* why) {
  binder_policy::Decision decision = binder_policy::Decision::kNoRule;
  if (shared) {
    if (!policyUsable(why)) return false;
    decision = loaded().policy.mayRegister(instance, uid, why);
  }
  if (decision == binder_policy::Decision::kNoRule) {
    *why = "uid " + std::to_string(uid) + " is neither this process's user nor root";
  }
  PeerCredentials service;
  service.uid = uid;
  return decide(decision, serviceAllowed(service));
}

}  // namespace socket_transport
}  // namespace binder_host
