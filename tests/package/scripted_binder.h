// A local binder that stands in for a remote object: it carries a descriptor of the package but a
// class of the test's own, and answers each transaction exactly as the test scripts it. Proxies
// built over it show what they send and how they take each possible answer.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace package_test {

struct Script {
  // Answers one transaction: writes the reply and returns the transaction's result.
  std::function<binder_status_t(transaction_code_t, const AParcel*, AParcel*)> answer;

  std::vector<transaction_code_t> codes() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }

  std::mutex mutex;
  std::vector<transaction_code_t> received;
};

namespace scripted_detail {

inline void* onCreate(void* args) {
  return args;
}
inline void onDestroy(void* /*userData*/) {}
inline binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                  AParcel* out) {
  auto* script = static_cast<Script*>(AIBinder_getUserData(binder));
  {
    std::lock_guard<std::mutex> lock(script->mutex);
    script->received.push_back(code);
  }
  if (!script->answer) return STATUS_UNKNOWN_TRANSACTION;
  return script->answer(code, in, out);
}

}  // namespace scripted_detail

// The test's own class for `descriptor`, defined once per process.
inline const AIBinder_Class* scriptedClass(const char* descriptor) {
  static std::mutex mutex;
  // Never destroyed, like the classes themselves.
  static auto* classes = new std::map<std::string, AIBinder_Class*>();
  std::lock_guard<std::mutex> lock(mutex);
  AIBinder_Class*& clazz = (*classes)[descriptor];
  if (clazz == nullptr) {
    clazz = AIBinder_Class_define(descriptor, scripted_detail::onCreate, scripted_detail::onDestroy,
                                  scripted_detail::onTransact);
  }
  return clazz;
}

// A binder answering through `script`, which must outlive it.
inline ndk::SpAIBinder scriptedBinder(const char* descriptor, Script* script) {
  return ndk::SpAIBinder(AIBinder_new(scriptedClass(descriptor), script));
}

}  // namespace package_test
