// The client side of the echo service: calls on an IEcho object and a local callback object
// whose lifetime a test can watch.
//
// Threads: any thread; a CallbackState is shared by the test and the serving threads.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "echo_protocol.h"

namespace binder_test {

AIBinder_Class* echoClientClass();
AIBinder_Class* callbackClass();

using Writer = std::function<binder_status_t(AParcel*)>;
using Reader = std::function<binder_status_t(const AParcel*)>;

// One transaction on `binder` (associated with the echo class first): writes the request with
// `write`, reads the reply with `read`. The transaction's status, or the first failing step's.
binder_status_t call(AIBinder* binder, transaction_code_t code, const Writer& write,
                     const Reader& read = nullptr, binder_flags_t flags = 0);

// kEcho with `value` and `bytes`; fills the answer.
binder_status_t echo(AIBinder* binder, int32_t value, const std::vector<uint8_t>& bytes,
                     int32_t* valueBack, std::vector<uint8_t>* bytesBack);

// `count` one-way kRecordOneway calls numbered 0, 1, ..., each with `padding` bytes beside its
// number. OK, or the status of the first that failed (then `*sent` tells how many went).
binder_status_t sendOneways(AIBinder* binder, int count, size_t padding, int* sent = nullptr);

// The numbers the service recorded, in the order they arrived (kGetRecord).
binder_status_t fetchRecord(AIBinder* binder, std::vector<int32_t>* record);

// An int32 answer of a call without arguments.
binder_status_t askInt(AIBinder* binder, transaction_code_t code, int32_t* answer);

// What a callback object saw. Shared between the test and the binder (its user data).
struct CallbackState {
  std::atomic<int> events{0};
  std::atomic<bool> destroyed{false};
  std::function<void(int32_t)> hook;  // runs on the serving thread for each event
};

// A new local ICallback binder (+1) reporting to `state`.
ndk::SpAIBinder newCallback(const std::shared_ptr<CallbackState>& state);

// A kCallBack call to `binder` whose callback waits until this object is destroyed: while it
// lives, the call holds the channel it took. The constructor returns once the callback runs; the
// destructor lets it return and joins the calling thread (which expects STATUS_OK).
class HeldCall {
 public:
  explicit HeldCall(AIBinder* binder);
  ~HeldCall();
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool release_ = false;
  ndk::SpAIBinder callback_;
  std::thread thread_;
};

}  // namespace binder_test
