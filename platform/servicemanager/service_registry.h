// The names the service manager knows and the binders registered under them.
//
// Ownership: the registry holds one strong reference to each registered binder; get() hands the
// caller one more. Threads: every method may be called from any thread at once.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service_policy.h"

namespace binder_servicemanager {

class ServiceRegistry {
 public:
  // `owner` is the uid that may register services besides root, for names `policy` (which must
  // outlive the registry) has no rule for; its rules decide the others.
  ServiceRegistry(uid_t owner, const binder_policy::ServicePolicy* policy)
      : owner_(owner), policy_(policy) {}
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // True for 1 to 127 characters of [A-Za-z0-9._/-], other than "." and "..".
  static bool validName(const std::string& name);

  // Registers `name` for process `pid`, replacing what that process or a dead one registered
  // before. EX_ILLEGAL_ARGUMENT for a bad name or a null or dead binder, EX_SECURITY for a caller
  // the policy refuses (without a rule: other than root or the owner), EX_ILLEGAL_STATE while
  // another live process serves the name.
  binder_exception_t add(const std::string& name, AIBinder* binder, uid_t uid, pid_t pid);
  // May `uid` find `name`? The policy's rule, else everybody.
  bool mayFind(const std::string& name, uid_t uid) const;
  // The live binder registered as `name` (+1), or null. A dead one is forgotten.
  AIBinder* get(const std::string& name);
  bool contains(const std::string& name);
  // Names of live services, sorted.
  std::vector<std::string> list();
  struct Registration {
    std::string name;
    pid_t pid;  // of the process that registered it, as the driver told
  };
  // Live services with the process that registered each, sorted by name.
  std::vector<Registration> registrations();
  // Forgets every service whose binder has died.
  void pruneDead();

 private:
  const uid_t owner_;
  const binder_policy::ServicePolicy* policy_;
  std::mutex mutex_;
  struct Entry {
    AIBinder* binder;
    pid_t pid;
  };
  std::map<std::string, Entry> services_;
};

}  // namespace binder_servicemanager
