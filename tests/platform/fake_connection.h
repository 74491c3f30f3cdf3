// A scripted Connection for driving proxies without a transport: it records every call and
// answers from a table the test fills.
#pragma once

#include <android/binder_parcel.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "seam/transport.h"

namespace binder_test {

class FakeConnection : public binder_host::Connection {
 public:
  struct Call {
    binder_host::ObjectId target;
    transaction_code_t code;
    binder_flags_t flags;
    std::vector<uint8_t> data;  // the request's bytes
  };
  // Serves one request: may read `in` (from position 0) and write `reply`.
  using Handler = std::function<binder_status_t(binder_host::ObjectId, transaction_code_t,
                                                const AParcel& in, AParcel* reply)>;

  // A non-empty `descriptor` answers INTERFACE transactions; every other code goes to the
  // handler (or is STATUS_UNKNOWN_TRANSACTION without one).
  explicit FakeConnection(std::string descriptor = "") : descriptor_(std::move(descriptor)) {}

  binder_status_t transact(binder_host::ObjectId target, transaction_code_t code, const AParcel& in,
                           AParcel* reply, binder_flags_t flags) override;
  void proxyReleased(binder_host::ObjectId target, const AIBinder* proxy) override;
  bool isAlive() const override { return alive_.load(); }

  void setAlive(bool alive) { alive_ = alive; }
  void setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int callsWithCode(transaction_code_t code) const;
  std::vector<std::pair<binder_host::ObjectId, const AIBinder*>> released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }

 private:
  const std::string descriptor_;
  std::atomic<bool> alive_{true};
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Call> calls_;
  std::vector<std::pair<binder_host::ObjectId, const AIBinder*>> released_;
};

}  // namespace binder_test
