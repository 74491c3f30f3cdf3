// The remote objects this process holds through the driver ("handles") and the proxies that
// stand for them.
//
// Each proxy owns one strong reference on its handle: BC_ACQUIRE when it is made (before the
// buffer that brought the handle is freed), BC_RELEASE when it goes. While a handle has a proxy
// the table keeps one death notification registered for it, with a cookie of its own, and
// clears it when the last proxy goes. Handle 0, the context manager, is always reachable and is
// never counted or watched. Commands are written at once, in the order the table decides them,
// through the writer given at construction, while the table's lock is held.
//
// Should the weak reference of a new proxy not be allocated (memory runs out), the proxy still
// works and is counted, but the table cannot find it again: the next receipt of its handle makes
// another proxy, and a death reaches it only as STATUS_DEAD_OBJECT from its calls.
//
// Threads: every method may be called from any thread at once; none calls into a proxy.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "command_buffer.h"
#include "seam/transport.h"

namespace binder_host::driver {

class HandleTable {
 public:
  // Sends the commands of `commands` to the driver; called with the table's lock held.
  using Writer = std::function<void(const CommandBuffer& commands)>;

  explicit HandleTable(Writer writer);
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // The proxy for `handle` with a strong reference for the caller (null when memory runs out).
  // `*dead` tells whether the object is already known to be dead: the caller then marks a new
  // proxy dead once it holds no lock.
  AIBinder* proxyFor(const std::shared_ptr<Connection>& connection, uint32_t handle, bool* dead);

  // A proxy made by proxyFor is going away.
  void proxyReleased(uint32_t handle, const AIBinder* proxy);

  // BR_DEAD_BINDER: the object behind `cookie` died. Returns its live proxy with a strong
  // reference (or null) for the caller to mark dead; the caller acknowledges the cookie.
  AIBinder* deadBinder(uint64_t cookie);

  // BR_CLEAR_DEATH_NOTIFICATION_DONE: the cookie is no longer used by the driver.
  void clearDone(uint64_t cookie);

  // A transaction to `handle` got a dead reply: like deadBinder, by handle.
  AIBinder* markDead(uint32_t handle);

  // Handles and cookies currently kept (for tests).
  size_t handleCount() const;
  size_t cookieCount() const;

 private:
  struct Entry {
    AIBinder* proxy = nullptr;               // the newest proxy; compared, never used
    ndk::ScopedAIBinder_Weak weak{nullptr};  // promotes to the newest proxy while it lives
    uint64_t cookie = 0;
    int64_t proxies = 0;  // proxies made and not yet released, each holding one BC_ACQUIRE
    bool dead = false;
  };

  AIBinder* promoteLocked(Entry& entry);

  const Writer writer_;
  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> handles_;
  // Cookies the driver may still name: the handle they watch, or none once released.
  std::unordered_map<uint64_t, std::pair<bool, uint32_t>> cookies_;
  uint64_t nextCookie_ = 1;
};

}  // namespace binder_host::driver
