// A small binder class for tests: its user data is a Tracker that counts lifetime events and
// serves transactions through a std::function.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <functional>

namespace binder_test {

struct Tracker {
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::function<binder_status_t(AIBinder*, transaction_code_t, const AParcel*, AParcel*)> serve;
};

inline void* trackerCreate(void* args) {
  static_cast<Tracker*>(args)->created++;
  return args;
}

inline void trackerDestroy(void* userData) {
  static_cast<Tracker*>(userData)->destroyed++;
}

inline binder_status_t trackerTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                       AParcel* out) {
  auto* tracker = static_cast<Tracker*>(AIBinder_getUserData(binder));
  if (tracker == nullptr || !tracker->serve) return STATUS_UNKNOWN_TRANSACTION;
  return tracker->serve(binder, code, in, out);
}

// Classes live for the whole process; tests share them.
inline AIBinder_Class* fooClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.IFoo", trackerCreate, trackerDestroy, trackerTransact);
  return clazz;
}
inline AIBinder_Class* barClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.IBar", trackerCreate, trackerDestroy, trackerTransact);
  return clazz;
}
// Same descriptor as fooClass, different class object.
inline AIBinder_Class* fooTwinClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.IFoo", trackerCreate, trackerDestroy, trackerTransact);
  return clazz;
}

}  // namespace binder_test
