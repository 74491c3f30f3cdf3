/*
 * Records each transaction with its bytes under the mutex, then answers it in a fixed order: dead
 * status, preset descriptor, handler. Releases go to a second list under the same mutex.
 */
#include "fake_connection.h"

#include "seam/parcel_internal.h"

namespace binder_test {

binder_status_t FakeConnection::transact(binder_host::ObjectId target, transaction_code_t code,
                                         const AParcel& in, AParcel* reply, binder_flags_t flags) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({target, code, flags, binder_host::parcelData(&in)});
    // Copied so that the handler runs without the mutex held; it may call back into this
    // connection, as a nested association does.
    handler = handler_;
  }
  if (!alive_) return STATUS_DEAD_OBJECT;
  if (code == 0x5f4e5446 /* _NTF */ && !descriptor_.empty()) {
    return AParcel_writeString(reply, descriptor_.data(), static_cast<int32_t>(descriptor_.size()));
  }
  if (!handler) return STATUS_UNKNOWN_TRANSACTION;
  AParcel_setDataPosition(&in, 0);
  return handler(target, code, in, reply);
}

void FakeConnection::proxyReleased(binder_host::ObjectId target, const AIBinder* proxy) {
  std::lock_guard<std::mutex> lock(mutex_);
  released_.emplace_back(target, proxy);
}

int FakeConnection::callsWithCode(transaction_code_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const Call& call : calls_) n += call.code == code ? 1 : 0;
  return n;
}

}  // namespace binder_test
