// A plain local binder for tests that only need an object with reference counts.
#pragma once

#include <android/binder_ibinder.h>

namespace binder_test {

inline AIBinder_Class* plainClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "binder.test.IPlain", [](void* args) { return args; }, [](void*) {},
      [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
        return STATUS_UNKNOWN_TRANSACTION;
      });
  return clazz;
}

// Owns one strong reference to a new local binder.
class LocalObject {
 public:
  LocalObject() : binder_(AIBinder_new(plainClass(), nullptr)) {}
  ~LocalObject() { reset(); }
  LocalObject(const LocalObject&) = delete;
  LocalObject& operator=(const LocalObject&) = delete;
  AIBinder* binder() const { return binder_; }
  void reset() {
    if (binder_ != nullptr) AIBinder_decStrong(binder_);
    binder_ = nullptr;
  }

 private:
  AIBinder* binder_;
};

}  // namespace binder_test
