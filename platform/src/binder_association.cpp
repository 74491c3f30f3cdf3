// Which class a binder speaks: fixed for local binders, chosen once for a proxy after checking the
// remote object's descriptor.
#include <android/binder_parcel.h>

#include <string>

#include "binder_class.h"
#include "binder_object.h"
#include "string_allocator.h"
#include "transaction_codes.h"

namespace binder_host {

// The first success is kept in descriptor_, so later calls make no transaction. descriptorMutex_
// stays held during the call, so threads that ask at the same time wait and then read the kept
// answer. A failure is not kept, and the next caller asks the remote again.
bool ProxyBinder::remoteDescriptor(std::string* descriptor) {
  std::lock_guard<std::mutex> lock(descriptorMutex_);
  if (!descriptorKnown_) {
    if (!isAlive()) return false;
    AParcel* request = AParcel_create();
    AParcel* reply = AParcel_create();
    binder_status_t status = STATUS_NO_MEMORY;
    std::string answer;
    if (request != nullptr && reply != nullptr) {
      status = connection->transact(id, kInterfaceTransaction, *request, reply, 0);
      if (status == STATUS_OK) status = AParcel_setDataPosition(reply, 0);
      if (status == STATUS_OK) status = AParcel_readString(reply, &answer, stdStringAllocator);
    }
    AParcel_delete(request);
    AParcel_delete(reply);
    if (status != STATUS_OK) return false;
    descriptor_ = std::move(answer);
    descriptorKnown_ = true;
  }
  *descriptor = descriptor_;
  return true;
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
  // Classes are compared by address, so a second class object with an equal descriptor is refused
  // too.
  if (current != nullptr) return current == clazz;
  std::string descriptor;
  if (!proxy->remoteDescriptor(&descriptor) || descriptor != clazz->descriptor) return false;
  // Two threads may arrive here with different classes. If A is stored first, the exchange for B
  // fails and writes A into expected, so the caller with B gets false, while another late caller
  // with A gets true.
  const AIBinder_Class* expected = nullptr;
  if (proxy->clazz.compare_exchange_strong(expected, clazz, std::memory_order_acq_rel)) {
    return true;
  }
  return expected == clazz;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
  if (binder_host::LocalBinder* local = binder_host::asLocal(binder)) return local->clazz;
  if (binder_host::ProxyBinder* proxy = binder_host::asProxy(binder)) {
    // Null as long as no class has been associated with the proxy; asking does not choose one.
    return proxy->clazz.load(std::memory_order_acquire);
  }
  return nullptr;
}

}  // extern "C"
