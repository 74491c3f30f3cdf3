/*
 * Keeps a map from service names to strong binder references and works out when lazy services gain
 * or lose clients. The map and its entries are changed under mutex_, except in the destructor.
 * handOut, addClientCallback, tryUnregister and checkClients only collect notices there, each with
 * its own references, and leave the sending to the caller. A hand-out sets handedOut, which
 * heldLocked treats as a client until checkClients or a refused tryUnregister clears it; after
 * that the reference count decides.
 */
#include "service_registry.h"

namespace binder_servicemanager {

// Takes no lock, so no other thread may still be using the registry.
ServiceRegistry::~ServiceRegistry() {
  for (auto& entry : services_) release(entry.second);
}

void ServiceRegistry::release(Entry& entry) {
  for (AIBinder* callback : entry.callbacks) AIBinder_decStrong(callback);
  entry.callbacks.clear();
  if (entry.binder != nullptr) AIBinder_decStrong(entry.binder);
  entry.binder = nullptr;
}

// Lengths are in bytes: 127 pass, 128 do not. A non-ASCII letter is refused because its bytes fall
// in none of the ranges.
bool ServiceRegistry::validName(const std::string& name) {
  if (name.empty() || name.size() > 127 || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

binder_exception_t ServiceRegistry::add(const std::string& name, AIBinder* binder, uid_t uid,
                                        pid_t pid) {
  std::string why;
  binder_policy::Decision decision = policy_->mayRegister(name, uid, &why);
  // The policy is asked first, so a refused caller gets EX_SECURITY even for a malformed name.
  // With owner 1000 and no rule, uids 0 and 1000 pass and 1001 does not.
  if (decision == binder_policy::Decision::kRefused ||
      (decision == binder_policy::Decision::kNoRule && uid != 0 && uid != owner_)) {
    return EX_SECURITY;
  }
  if (!validName(name) || binder == nullptr || !AIBinder_isAlive(binder)) {
    return EX_ILLEGAL_ARGUMENT;
  }
  // A registration again (a lazy service putting its name back) starts without callbacks: the
  // registrant registers them again.
  Entry previous{nullptr, 0, {}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(name);
    if (it != services_.end() && it->second.pid != pid && AIBinder_isAlive(it->second.binder)) {
      return EX_ILLEGAL_STATE;
    }
    // Taken before the old entry is released, so registering the same binder again cannot drop its
    // last reference.
    AIBinder_incStrong(binder);
    if (it == services_.end()) {
      services_.emplace(name, Entry{binder, pid, {}});
    } else {
      // Moving an Entry copies the raw binder pointer, so the slot is overwritten at once and only
      // previous owns the old reference.
      previous = std::move(it->second);
      it->second = Entry{binder, pid, {}};
    }
  }
  release(previous);
  return EX_NONE;
}

bool ServiceRegistry::mayFind(const std::string& name, uid_t uid) const {
  std::string why;
  return policy_->mayFind(name, uid, &why) != binder_policy::Decision::kRefused;
}

AIBinder* ServiceRegistry::get(const std::string& name) {
  AIBinder* dead = nullptr;
  AIBinder* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(name);
    if (it == services_.end()) return nullptr;
    if (AIBinder_isAlive(it->second.binder)) {
      found = it->second.binder;
      AIBinder_incStrong(found);
    } else {
      dead = it->second.binder;
      services_.erase(it);
    }
  }
  if (dead != nullptr) AIBinder_decStrong(dead);
  return found;
}

// Uses get() and not handOut(), so asking does not count as a client; the reference get() adds is
// dropped here.
bool ServiceRegistry::contains(const std::string& name) {
  AIBinder* binder = get(name);
  if (binder == nullptr) return false;
  AIBinder_decStrong(binder);
  return true;
}

std::vector<std::string> ServiceRegistry::list() {
  std::vector<std::string> names;
  for (Registration& r : registrations()) names.push_back(std::move(r.name));
  return names;
}

std::vector<ServiceRegistry::Registration> ServiceRegistry::registrations() {
  // Comes before the lock, because pruneDead locks mutex_ itself and a thread must not lock a
  // std::mutex twice.
  pruneDead();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Registration> out;
  out.reserve(services_.size());
  for (const auto& entry : services_) out.push_back(Registration{entry.first, entry.second.pid});
  return out;
}

void ServiceRegistry::pruneDead() {
  std::vector<Entry> dead;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = services_.begin(); it != services_.end();) {
      if (AIBinder_isAlive(it->second.binder)) {
        ++it;
      } else {
        dead.push_back(std::move(it->second));
        it = services_.erase(it);
      }
    }
  }
  // Dropped outside the lock: the last reference of a proxy talks to the driver.
  for (Entry& entry : dead) release(entry);
}

AIBinder* ServiceRegistry::handOut(const std::string& name, std::vector<ClientNotice>* notices) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services_.find(name);
  if (it == services_.end() || !AIBinder_isAlive(it->second.binder)) return nullptr;
  Entry& entry = it->second;
  // Also before a lazy service has registered its callback (it registers the name first): a
  // client that takes the binder and lets go in between is told of at the registration.
  entry.handedOut = true;
  tellLocked(entry, true, notices);
  AIBinder_incStrong(entry.binder);
  return entry.binder;
}

// A count of 1 is the registry alone; 2 or more means a client. Without a counter the answer stays
// true, so tryUnregister is refused each time and no "went" notice is made.
bool ServiceRegistry::heldLocked(Entry& entry) {
  if (entry.handedOut) return true;
  uint32_t count = 0;
  // This registry's own reference is one of them.
  return counter_ == nullptr || !counter_(entry.binder, &count) || count > 1;
}

void ServiceRegistry::tellLocked(Entry& entry, bool hasClients,
                                 std::vector<ClientNotice>* notices) {
  if (entry.hasClients == hasClients) return;
  // Recorded even without callbacks, since addClientCallback reads it to bring a new one up to
  // date. With two callbacks, a change from false to true gives two notices holding four
  // references in all.
  entry.hasClients = hasClients;
  for (AIBinder* callback : entry.callbacks) {
    AIBinder_incStrong(callback);
    AIBinder_incStrong(entry.binder);
    notices->push_back(ClientNotice{callback, entry.binder, hasClients});
  }
}

binder_exception_t ServiceRegistry::addClientCallback(const std::string& name, AIBinder* binder,
                                                      AIBinder* callback, pid_t pid,
                                                      std::vector<ClientNotice>* notices) {
  if (callback == nullptr || !AIBinder_isRemote(callback)) return EX_ILLEGAL_ARGUMENT;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = services_.find(name);
  if (it == services_.end() || it->second.binder != binder) return EX_ILLEGAL_ARGUMENT;
  Entry& entry = it->second;
  if (entry.pid != pid) return EX_SECURITY;
  bool known = false;
  for (AIBinder* c : entry.callbacks) known = known || c == callback;
  if (!known) {
    // With eight callbacks stored a ninth is refused, while one already known still passes.
    if (entry.callbacks.size() >= kMaxClientCallbacks) return EX_ILLEGAL_STATE;
    AIBinder_incStrong(callback);
    entry.callbacks.push_back(callback);
  }
  // A new callback starts from "no clients": it hears the news so far, then what the count says.
  if (!known && entry.hasClients) {
    AIBinder_incStrong(callback);
    AIBinder_incStrong(entry.binder);
    notices->push_back(ClientNotice{callback, entry.binder, true});
  }
  // If a hand-out came before the registration, hasClients is already true: the new callback got
  // its notice above, and this adds no second one.
  if (heldLocked(entry)) tellLocked(entry, true, notices);
  return EX_NONE;
}

binder_exception_t ServiceRegistry::tryUnregister(const std::string& name, AIBinder* binder,
                                                  pid_t pid, std::vector<ClientNotice>* notices) {
  Entry removed{nullptr, 0, {}};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(name);
    if (it == services_.end() || it->second.binder != binder) return EX_ILLEGAL_ARGUMENT;
    Entry& entry = it->second;
    if (entry.pid != pid) return EX_SECURITY;
    if (heldLocked(entry)) {
      // The client is counted from now on; the next count says whether it stayed.
      entry.handedOut = false;
      tellLocked(entry, true, notices);
      return EX_ILLEGAL_STATE;
    }
    removed = std::move(entry);
    services_.erase(it);
  }
  release(removed);
  return EX_NONE;
}

bool ServiceRegistry::checkClients(std::vector<ClientNotice>* notices) {
  pruneDead();
  std::lock_guard<std::mutex> lock(mutex_);
  bool watching = false;
  for (auto& named : services_) {
    Entry& entry = named.second;
    if (entry.callbacks.empty()) continue;
    watching = true;
    // Read before handedOut is cleared, or a brief client would be missed. With a count of 1 after
    // a hand-out, this round still says held; the next says not held and makes the "went" notices.
    const bool held = heldLocked(entry);
    entry.handedOut = false;
    tellLocked(entry, held, notices);
  }
  return watching;
}

}  // namespace binder_servicemanager
