// Local binders and proxies: creation, strong references and destruction.
#include "binder_object.h"

#include <android/binder_stability.h>

#include <cstdlib>
#include <new>

#include "binder_class.h"
#include "death_links.h"
#include "seam/binder_internal.h"
#include "seam/platform_log.h"

namespace binder_host {

AIBinder* tryIncStrong(BinderRefs& refs) {
  int32_t count = refs.strong.load(std::memory_order_relaxed);
  while (count > 0) {
    if (refs.strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                          std::memory_order_relaxed)) {
      return refs.binder;
    }
  }
  return nullptr;
}

LocalBinder::~LocalBinder() {
  clazz->onDestroy(userData);
  if (extension_ != nullptr) AIBinder_decStrong(extension_);
}

ProxyBinder::ProxyBinder(std::shared_ptr<Connection> c, ObjectId objectId)
    : AIBinder(true),
      connection(std::move(c)),
      id(objectId),
      deathLinks(std::make_shared<ProxyDeathLinks>()) {
  refs->proxy = true;
  refs->owner = connection;
  refs->object = id;
}

ProxyBinder::~ProxyBinder() {
  connection->proxyReleased(id, this);
  // Nothing can die or be unlinked through this proxy any more: end its links.
  endLinks(deathLinks->takeAll(), /*died=*/false);
}

bool ProxyBinder::isAlive() const {
  return !dead.load(std::memory_order_acquire) && connection->isAlive();
}

AIBinder* newProxy(const std::shared_ptr<Connection>& connection, ObjectId id) {
  if (connection == nullptr) return nullptr;
  try {
    return new ProxyBinder(connection, id);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool proxyTarget(const AIBinder* binder, std::shared_ptr<Connection>* connection, ObjectId* id) {
  const ProxyBinder* proxy = asProxy(binder);
  if (proxy == nullptr) return false;
  if (connection != nullptr) *connection = proxy->connection;
  if (id != nullptr) *id = proxy->id;
  return true;
}

bool isVintf(const AIBinder* binder) {
  return binder != nullptr && binder->vintf.load(std::memory_order_acquire);
}

}  // namespace binder_host

using binder_host::asLocal;
using binder_host::asProxy;

AIBinder::AIBinder(bool isRemote)
    : remote(isRemote), refs(std::make_shared<binder_host::BinderRefs>(this)) {}

AIBinder::~AIBinder() = default;

extern "C" {

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
  if (clazz == nullptr) return nullptr;
  void* userData = clazz->onCreate(args);
  try {
    return new binder_host::LocalBinder(clazz, userData);
  } catch (const std::bad_alloc&) {
    clazz->onDestroy(userData);
    return nullptr;
  }
}

bool AIBinder_isRemote(const AIBinder* binder) {
  return binder != nullptr && binder->remote;
}

bool AIBinder_isAlive(const AIBinder* binder) {
  if (binder == nullptr) return false;
  const binder_host::ProxyBinder* proxy = asProxy(binder);
  return proxy == nullptr || proxy->isAlive();
}

void AIBinder_incStrong(AIBinder* binder) {
  if (binder == nullptr) return;
  binder->refs->strong.fetch_add(1, std::memory_order_relaxed);
}

void AIBinder_decStrong(AIBinder* binder) {
  if (binder == nullptr) return;
  int32_t before = binder->refs->strong.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    delete binder;
  } else if (before <= 0) {
    // A reference was given back twice: the object may already be gone. Continuing would
    // corrupt memory somewhere else, so stop here where the fault is visible.
    binder_host::logLine("AIBinder_decStrong: binder %p has no strong reference left",
                         static_cast<void*>(binder));
    std::abort();
  }
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
  if (binder == nullptr) return -1;
  return binder->refs->strong.load(std::memory_order_relaxed);
}

void* AIBinder_getUserData(AIBinder* binder) {
  binder_host::LocalBinder* local = asLocal(binder);
  return local == nullptr ? nullptr : local->userData;
}

void AIBinder_markVintfStability(AIBinder* binder) {
  if (binder == nullptr) return;
  binder->vintf.store(true, std::memory_order_release);
}

}  // extern "C"
