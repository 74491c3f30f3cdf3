// A class of binders that hold nothing and answer every call with one status: the objects of the
// tests that only move references, and the client-side class of an interface whose proxies the
// tests only call through. A binder of it is made with AIBinder_new(class, nullptr) (the user
// data is what AIBinder_new was given; nothing is freed with it).
// Classes live for the rest of the process, one per descriptor and answer. Any thread.
#pragma once

#include <android/binder_ibinder.h>

namespace binder_test {

AIBinder_Class* inertClass(const char* descriptor,
                           binder_status_t answer = STATUS_UNKNOWN_TRANSACTION);

}  // namespace binder_test
