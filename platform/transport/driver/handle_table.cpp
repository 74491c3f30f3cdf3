#include "handle_table.h"

#include <new>

#include "seam/binder_internal.h"

namespace binder_host::driver {

HandleTable::HandleTable(Writer writer) : writer_(std::move(writer)) {}

HandleTable::~HandleTable() = default;

AIBinder* HandleTable::promoteLocked(Entry& entry) {
  return AIBinder_Weak_promote(entry.weak.get());
}

AIBinder* HandleTable::proxyFor(const std::shared_ptr<Connection>& connection, uint32_t handle,
                                bool* dead) {
  *dead = false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it != handles_.end()) {
    if (AIBinder* existing = promoteLocked(it->second)) {
      *dead = it->second.dead;
      return existing;
    }
  }
  // Everything that can fail comes before the proxy exists: a proxy that is dropped again would
  // release a reference it never acquired.
  CommandBuffer commands;
  bool fresh = it == handles_.end();
  try {
    if (fresh) {
      it = handles_.emplace(handle, Entry{}).first;
      if (handle != 0) {
        it->second.cookie = nextCookie_++;
        cookies_[it->second.cookie] = {true, handle};
        commands.handleRef(kBcAcquire, handle);
        commands.deathNotification(kBcRequestDeathNotification, handle, it->second.cookie);
      }
    } else if (handle != 0) {
      commands.handleRef(kBcAcquire, handle);
    }
  } catch (const std::bad_alloc&) {
    if (fresh && it != handles_.end()) {
      cookies_.erase(it->second.cookie);
      handles_.erase(it);
    }
    return nullptr;
  }
  AIBinder* proxy = newProxy(connection, handle);
  if (proxy == nullptr) {
    if (fresh) {
      cookies_.erase(it->second.cookie);
      handles_.erase(it);
    }
    return nullptr;
  }
  Entry& entry = it->second;
  entry.proxy = proxy;
  entry.weak.set(AIBinder_Weak_new(proxy));
  ++entry.proxies;
  *dead = entry.dead;
  if (!commands.empty()) writer_(commands);
  return proxy;
}

void HandleTable::proxyReleased(uint32_t handle, const AIBinder* proxy) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.proxies == 0) return;
  Entry& entry = it->second;
  CommandBuffer commands;
  if (--entry.proxies == 0) {
    if (handle != 0) {
      if (entry.dead) {
        cookies_.erase(entry.cookie);
      } else {
        // The driver answers with BR_CLEAR_DEATH_NOTIFICATION_DONE; the cookie lives until then.
        commands.deathNotification(kBcClearDeathNotification, handle, entry.cookie);
        cookies_[entry.cookie] = {false, 0};
      }
    }
    handles_.erase(it);
  } else if (entry.proxy == proxy) {
    entry.proxy = nullptr;
    entry.weak.set(nullptr);
  }
  if (handle != 0) commands.handleRef(kBcRelease, handle);
  if (!commands.empty()) writer_(commands);
}

AIBinder* HandleTable::deadBinder(uint64_t cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = cookies_.find(cookie);
  if (c == cookies_.end() || !c->second.first) return nullptr;
  auto it = handles_.find(c->second.second);
  if (it == handles_.end() || it->second.cookie != cookie) return nullptr;
  it->second.dead = true;
  return promoteLocked(it->second);
}

void HandleTable::clearDone(uint64_t cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = cookies_.find(cookie);
  if (c != cookies_.end() && !c->second.first) cookies_.erase(c);
}

AIBinder* HandleTable::markDead(uint32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return nullptr;
  it->second.dead = true;
  return promoteLocked(it->second);
}

size_t HandleTable::handleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handles_.size();
}

size_t HandleTable::cookieCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cookies_.size();
}

}  // namespace binder_host::driver
