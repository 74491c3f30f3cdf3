#include "echo_client.h"

#include <android/binder_parcel_utils.h>
#include <gtest/gtest.h>

#include "inert_class.h"

namespace binder_test {
namespace {

binder_status_t serveCallback(AIBinder* binder, transaction_code_t code, const AParcel* in,
                              AParcel* out) {
  auto* state = static_cast<std::shared_ptr<CallbackState>*>(AIBinder_getUserData(binder));
  if (code != kOnEvent) return STATUS_UNKNOWN_TRANSACTION;
  int32_t i = 0;
  binder_status_t status = AParcel_readInt32(in, &i);
  if (status != STATUS_OK) return status;
  // The hook runs before the count rises, so whoever sees events at n knows that n calls are
  // through with it.
  if ((*state)->hook) (*state)->hook(i);
  (*state)->events++;
  return AParcel_writeInt32(out, i * 2);
}

}  // namespace

AIBinder_Class* echoClientClass() {
  return inertClass(kEchoDescriptor);
}

AIBinder_Class* callbackClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      kCallbackDescriptor,
      [](void* args) -> void* {
        // The object gets a shared_ptr of its own, so the state outlives the test's reference if
        // the binder does.
        return new std::shared_ptr<CallbackState>(
            *static_cast<std::shared_ptr<CallbackState>*>(args));
      },
      [](void* userData) {
        // destroyed is set before the reference goes, since this may be the last one and the state
        // would go with it.
        auto* state = static_cast<std::shared_ptr<CallbackState>*>(userData);
        (*state)->destroyed = true;
        delete state;
      },
      serveCallback);
  return clazz;
}

ndk::SpAIBinder newCallback(const std::shared_ptr<CallbackState>& state) {
  std::shared_ptr<CallbackState> copy = state;
  // AIBinder_new runs the create function before it returns, so the address of a local is enough.
  return ndk::SpAIBinder(AIBinder_new(callbackClass(), &copy));
}

HeldCall::HeldCall(AIBinder* binder) {
  auto state = std::make_shared<CallbackState>();
  state->hook = [this](int32_t) {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return release_; });
  };
  callback_ = newCallback(state);
  thread_ = std::thread([this, binder] {
    EXPECT_EQ(STATUS_OK, call(binder, kCallBack, [this](AParcel* in) {
                AParcel_writeStrongBinder(in, callback_.get());
                return AParcel_writeInt32(in, 1);
              }));
  });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return entered_; });
}

HeldCall::~HeldCall() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

binder_status_t call(AIBinder* binder, transaction_code_t code, const Writer& write,
                     const Reader& read, binder_flags_t flags) {
  if (AIBinder_getClass(binder) == nullptr && !AIBinder_associateClass(binder, echoClientClass())) {
    return STATUS_BAD_TYPE;
  }
  AParcel* in = nullptr;
  binder_status_t status = AIBinder_prepareTransaction(binder, &in);
  if (status != STATUS_OK) return status;
  if (write) status = write(in);
  if (status != STATUS_OK) {
    // Until it is handed to AIBinder_transact the request belongs to this function; the transact
    // call takes it over whether it succeeds or not.
    AParcel_delete(in);
    return status;
  }
  AParcel* out = nullptr;
  status = AIBinder_transact(binder, code, &in, &out, flags);
  if (status != STATUS_OK) return status;
  if (read) status = read(out);
  AParcel_delete(out);
  return status;
}

binder_status_t echo(AIBinder* binder, int32_t value, const std::vector<uint8_t>& bytes,
                     int32_t* valueBack, std::vector<uint8_t>* bytesBack) {
  return call(
      binder, kEcho,
      [&](AParcel* in) {
        binder_status_t status = AParcel_writeInt32(in, value);
        return status == STATUS_OK ? ndk::AParcel_writeVector(in, bytes) : status;
      },
      [&](const AParcel* out) {
        binder_status_t status = AParcel_readInt32(out, valueBack);
        return status == STATUS_OK ? ndk::AParcel_readVector(out, bytesBack) : status;
      });
}

binder_status_t sendOneways(AIBinder* binder, int count, size_t padding, int* sent) {
  const std::vector<uint8_t> bytes(padding, 0x77);
  for (int i = 0; i < count; ++i) {
    binder_status_t status = call(
        binder, kRecordOneway,
        [&](AParcel* in) {
          binder_status_t written = AParcel_writeInt32(in, i);
          // With padding 0 no vector is written, not even its length.
          if (written == STATUS_OK && !bytes.empty()) written = ndk::AParcel_writeVector(in, bytes);
          return written;
        },
        nullptr, FLAG_ONEWAY);
    if (status != STATUS_OK) {
      // If number 3 fails, 0, 1 and 2 went out, and i is 3.
      if (sent != nullptr) *sent = i;
      return status;
    }
  }
  if (sent != nullptr) *sent = count;
  return STATUS_OK;
}

binder_status_t fetchRecord(AIBinder* binder, std::vector<int32_t>* record) {
  record->clear();
  return call(binder, kGetRecord, nullptr, [&](const AParcel* out) {
    int32_t count = 0;
    binder_status_t status = AParcel_readInt32(out, &count);
    for (int32_t i = 0; status == STATUS_OK && i < count; ++i) {
      int32_t value = 0;
      status = AParcel_readInt32(out, &value);
      record->push_back(value);
    }
    return status;
  });
}

binder_status_t askInt(AIBinder* binder, transaction_code_t code, int32_t* answer) {
  return call(binder, code, nullptr,
              [&](const AParcel* out) { return AParcel_readInt32(out, answer); });
}

}  // namespace binder_test
