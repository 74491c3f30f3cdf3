// The names the service manager knows and the binders registered under them, and for lazy
// services the client callbacks of their registrants.
//
// Whether a lazy service has clients comes from the kernel's count of strong references on its
// node (ReferenceCounter): this registry holds one, so more than one means another process holds
// the service. A binder handed out (handOut) counts as held until the next count, so that a
// client that takes it and lets go in between is still told of, and a name is never withdrawn
// between a hand-out and the client's own reference.
//
// Ownership: the registry holds one strong reference to each registered binder and each client
// callback; get() and handOut() hand the caller one more; a ClientNotice carries one of each for
// whoever sends it. Threads: every method may be called from any thread at once.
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

// How many strong references all processes hold on `binder`'s node (this one's included); false
// when that cannot be told.
using ReferenceCounter = bool (*)(AIBinder* binder, uint32_t* count);

// "Clients came" (or "went") for the lazy service `service`, to tell `callback`.
struct ClientNotice {
  AIBinder* callback;  // +1
  AIBinder* service;   // +1
  bool hasClients;
};

class ServiceRegistry {
 public:
  // Lazy services registering more client callbacks for one name are refused.
  static constexpr size_t kMaxClientCallbacks = 8;

  // `owner` is the uid that may register services besides root, for names `policy` (which must
  // outlive the registry) has no rule for; its rules decide the others. `counter` tells the
  // clients of lazy services; without one every lazy service counts as held.
  ServiceRegistry(uid_t owner, const binder_policy::ServicePolicy* policy,
                  ReferenceCounter counter = nullptr)
      : owner_(owner), policy_(policy), counter_(counter) {}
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
  // get() for a client that asked for `name`: a lazy service counts as held from now until the
  // next checkClients (or, before it has callbacks, until it registers one); its callbacks are
  // told if that is news.
  AIBinder* handOut(const std::string& name, std::vector<ClientNotice>* notices);

  // Lazy services. `callback` (a proxy) hears of the clients of `name`, which process `pid`
  // registered as `binder`; told at once if a client holds it already. EX_ILLEGAL_ARGUMENT when
  // `name` is not registered as `binder` or `callback` is null or not a proxy, EX_SECURITY for
  // another process than the registrant, EX_ILLEGAL_STATE past kMaxClientCallbacks.
  binder_exception_t addClientCallback(const std::string& name, AIBinder* binder,
                                       AIBinder* callback, pid_t pid,
                                       std::vector<ClientNotice>* notices);
  // The registrant `pid` withdraws `name` (registered as `binder`). EX_ILLEGAL_STATE while
  // another process holds the service (its callbacks are told if that is news),
  // EX_ILLEGAL_ARGUMENT and EX_SECURITY as for addClientCallback.
  binder_exception_t tryUnregister(const std::string& name, AIBinder* binder, pid_t pid,
                                   std::vector<ClientNotice>* notices);
  // Counts the clients of every name that has callbacks, for each change a notice. True while
  // some name has callbacks (so that the caller keeps counting).
  bool checkClients(std::vector<ClientNotice>* notices);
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
  struct Entry {
    AIBinder* binder;
    pid_t pid;
    std::vector<AIBinder*> callbacks;  // +1 each
    bool hasClients = false;           // what the callbacks were last told
    bool handedOut = false;            // since the last count
  };
  // Under mutex_: does another process hold the entry's service? Unknown counts as yes.
  bool heldLocked(Entry& entry);
  // Under mutex_: tells the callbacks `hasClients` if that is news.
  static void tellLocked(Entry& entry, bool hasClients, std::vector<ClientNotice>* notices);
  // Releases an entry taken out of the map, outside mutex_.
  static void release(Entry& entry);

  const uid_t owner_;
  const binder_policy::ServicePolicy* policy_;
  const ReferenceCounter counter_;
  std::mutex mutex_;
  std::map<std::string, Entry> services_;
};

}  // namespace binder_servicemanager
