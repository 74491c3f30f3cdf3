// Which class a binder speaks: fixed for local binders, chosen once for a proxy after checking the
// remote object's descriptor.
#include <android/binder_parcel.h>

#include <string>
#include <thread>

#include "binder_class.h"
#include "binder_object.h"
#include "seam/string_allocator.h"
#include "transaction_codes.h"

namespace binder_host {

bool ProxyBinder::remoteDescriptor(std::string* descriptor) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(descriptorMutex_);
  // One thread asks at a time, the others wait for its answer. No lock is held while it asks:
  // the peer may call back into the asking thread (a nested transaction) with this very proxy,
  // and that thread then asks again itself rather than wait for its own answer.
  descriptorAnswered_.wait(lock, [&] { return descriptorKnown_ || !asking_ || asker_ == self; });
  if (!descriptorKnown_) {
    const bool outermost = !asking_;
    if (outermost) {
      asking_ = true;
      asker_ = self;
    }
    lock.unlock();
    std::string answer;
    bool answered = isAlive() && askDescriptor(&answer);
    lock.lock();
    if (answered && !descriptorKnown_) {
      descriptor_ = std::move(answer);
      descriptorKnown_ = true;
    }
    if (outermost) {
      asking_ = false;
      descriptorAnswered_.notify_all();
    }
    if (!descriptorKnown_) return false;
  }
  *descriptor = descriptor_;
  return true;
}

bool ProxyBinder::askDescriptor(std::string* answer) {
  AParcel* request = AParcel_create();
  AParcel* reply = AParcel_create();
  binder_status_t status = STATUS_NO_MEMORY;
  if (request != nullptr && reply != nullptr) {
    status = connection->transact(id, kInterfaceTransaction, *request, reply, 0);
    if (status == STATUS_OK) status = AParcel_setDataPosition(reply, 0);
    if (status == STATUS_OK) status = AParcel_readString(reply, answer, stdStringAllocator);
  }
  AParcel_delete(request);
  AParcel_delete(reply);
  return status == STATUS_OK;
}

}  // namespace binder_host

extern "C" {

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
  if (binder == nullptr || clazz == nullptr) return false;
  if (binder_host::LocalBinder* local = binder_host::asLocal(binder)) {
    // The class made the user data; another class (even one with the same descriptor) would
    // misread it.
    return local->clazz == clazz;
  }
  binder_host::ProxyBinder* proxy = binder_host::asProxy(binder);
  if (!proxy->isAlive()) return false;
  const AIBinder_Class* current = proxy->clazz.load(std::memory_order_acquire);
  if (current != nullptr) return current == clazz;
  std::string descriptor;
  if (!proxy->remoteDescriptor(&descriptor) || descriptor != clazz->descriptor) return false;
  const AIBinder_Class* expected = nullptr;
  if (proxy->clazz.compare_exchange_strong(expected, clazz, std::memory_order_acq_rel)) {
    return true;
  }
  return expected == clazz;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
  if (binder_host::LocalBinder* local = binder_host::asLocal(binder)) return local->clazz;
  if (binder_host::ProxyBinder* proxy = binder_host::asProxy(binder)) {
    return proxy->clazz.load(std::memory_order_acquire);
  }
  return nullptr;
}

}  // extern "C"
