#include "service_registry.h"

namespace binder_servicemanager {

ServiceRegistry::~ServiceRegistry() {
  for (auto& entry : services_) AIBinder_decStrong(entry.second.binder);
}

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
  if (decision == binder_policy::Decision::kRefused ||
      (decision == binder_policy::Decision::kNoRule && uid != 0 && uid != owner_)) {
    return EX_SECURITY;
  }
  if (!validName(name) || binder == nullptr || !AIBinder_isAlive(binder)) {
    return EX_ILLEGAL_ARGUMENT;
  }
  AIBinder* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(name);
    if (it != services_.end() && it->second.pid != pid && AIBinder_isAlive(it->second.binder)) {
      return EX_ILLEGAL_STATE;
    }
    AIBinder_incStrong(binder);
    if (it == services_.end()) {
      services_.emplace(name, Entry{binder, pid});
    } else {
      previous = it->second.binder;
      it->second = Entry{binder, pid};
    }
  }
  if (previous != nullptr) AIBinder_decStrong(previous);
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
  pruneDead();
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Registration> out;
  out.reserve(services_.size());
  for (const auto& entry : services_) out.push_back(Registration{entry.first, entry.second.pid});
  return out;
}

void ServiceRegistry::pruneDead() {
  std::vector<AIBinder*> dead;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = services_.begin(); it != services_.end();) {
      if (AIBinder_isAlive(it->second.binder)) {
        ++it;
      } else {
        dead.push_back(it->second.binder);
        it = services_.erase(it);
      }
    }
  }
  // Dropped outside the lock: the last reference of a proxy talks to the driver.
  for (AIBinder* binder : dead) AIBinder_decStrong(binder);
}

}  // namespace binder_servicemanager
