// The binder objects behind AIBinder: local binders (a class plus user data) and proxies (an
// object of another process, reached through a Connection).
//
// Strong references are counted in a small control block, BinderRefs, that weak references share.
// The binder is destroyed when the count drops to zero; a weak reference keeps only the control
// block, and promotion succeeds only while the count is above zero, so it can never revive a
// binder that is being destroyed.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "seam/transport.h"

namespace binder_host {

class ProxyDeathLinks;

struct BinderRefs {
  explicit BinderRefs(AIBinder* b) : binder(b) {}
  std::atomic<int32_t> strong{1};
  AIBinder* const binder;  // valid only while `strong` is above zero
  // Who the object is, for AIBinder_lt and AIBinder_Weak_lt: a local binder is this block; a
  // proxy is the object `object` of the peer behind `owner` (empty for a local binder), which a
  // later proxy of the same object shares. Set before the binder is handed out, then constant.
  bool proxy = false;
  std::weak_ptr<Connection> owner;
  ObjectId object = 0;
};

// The order of AIBinder_lt and AIBinder_Weak_lt over reference blocks (null first).
bool refsLess(const BinderRefs* lhs, const BinderRefs* rhs);

// Takes one more strong reference if the binder still has one; the binder or null.
AIBinder* tryIncStrong(BinderRefs& refs);

}  // namespace binder_host

struct AIBinder {
  explicit AIBinder(bool isRemote);
  virtual ~AIBinder();
  AIBinder(const AIBinder&) = delete;
  AIBinder& operator=(const AIBinder&) = delete;

  const bool remote;
  const std::shared_ptr<binder_host::BinderRefs> refs;
  std::atomic<bool> vintf{false};
};

namespace binder_host {

class LocalBinder : public AIBinder {
 public:
  LocalBinder(const AIBinder_Class* c, void* data) : AIBinder(false), clazz(c), userData(data) {}
  ~LocalBinder() override;

  const AIBinder_Class* const clazz;
  void* const userData;

  // What the binder asks of the threads that serve it, set before it is first sent
  // (AIBinder_setRequestingSid, _setMinSchedulerPolicy, _setInheritRt); atomic because serving
  // threads read them.
  std::atomic<bool> requestingSid{false};
  std::atomic<bool> inheritRt{false};
  std::atomic<int32_t> minPolicy{0};     // SCHED_OTHER
  std::atomic<int32_t> minPriority{19};  // the weakest nice value: no minimum

  // The extension (AIBinder_setExtension), +1, or null.
  AIBinder* extension();  // +1 or null
  void setExtension(AIBinder* ext);

 private:
  std::mutex extensionMutex_;
  AIBinder* extension_ = nullptr;
};

class ProxyBinder : public AIBinder {
 public:
  ProxyBinder(std::shared_ptr<Connection> c, ObjectId objectId);
  ~ProxyBinder() override;

  bool isAlive() const;

  // The descriptor of the remote object, asked of the peer once (INTERFACE transaction) and
  // remembered; concurrent callers wait for the one that asks. No lock is held while asking, so
  // the peer may nest a transaction that uses this proxy on the asking thread (which then asks
  // again). False if the peer could not answer.
  bool remoteDescriptor(std::string* descriptor);

  const std::shared_ptr<Connection> connection;
  const ObjectId id;
  std::atomic<const AIBinder_Class*> clazz{nullptr};
  std::atomic<bool> dead{false};
  const std::shared_ptr<ProxyDeathLinks> deathLinks;

 private:
  bool askDescriptor(std::string* answer);

  std::mutex descriptorMutex_;  // the four below
  std::condition_variable descriptorAnswered_;
  bool descriptorKnown_ = false;
  bool asking_ = false;
  std::thread::id asker_;  // the thread asking, while asking_
  std::string descriptor_;
};

inline LocalBinder* asLocal(AIBinder* binder) {
  return binder != nullptr && !binder->remote ? static_cast<LocalBinder*>(binder) : nullptr;
}
inline const LocalBinder* asLocal(const AIBinder* binder) {
  return binder != nullptr && !binder->remote ? static_cast<const LocalBinder*>(binder) : nullptr;
}
inline ProxyBinder* asProxy(AIBinder* binder) {
  return binder != nullptr && binder->remote ? static_cast<ProxyBinder*>(binder) : nullptr;
}
inline const ProxyBinder* asProxy(const AIBinder* binder) {
  return binder != nullptr && binder->remote ? static_cast<const ProxyBinder*>(binder) : nullptr;
}

}  // namespace binder_host
