// A plain local binder for tests that only need an object with reference counts.
#pragma once

#include <android/binder_ibinder.h>

#include "inert_class.h"

namespace binder_test {

inline AIBinder_Class* plainClass() {
  return inertClass("binder.test.IPlain");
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
