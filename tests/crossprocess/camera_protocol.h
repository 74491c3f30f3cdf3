// What the package tests' camera service answers, shared with the tests.
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>

namespace binder_test {

constexpr int32_t kInitHalResult = 11;
constexpr int32_t kEndResult = 44;
// InitCameraTa's value: call back from inside the call, or later (kLaterCallbacks times) from a
// service thread.
constexpr int32_t kCallbackNow = 1;
constexpr int32_t kCallbackLater = 2;
constexpr int32_t kLaterCallbacks = 3;
// SendData values with a special meaning.
constexpr int32_t kQueryOpenFds = -1;          // result: the service's open descriptors
constexpr int32_t kFailWithServiceError = -2;  // service-specific error kServiceError
constexpr int32_t kFailWithException = -3;     // EX_ILLEGAL_STATE
constexpr int32_t kServiceError = 42;

// The scripted binder.
constexpr int32_t kScriptedVersion = 7;
constexpr const char* kScriptedHash = "abcd";
constexpr transaction_code_t kScriptedCounts = 100;  // -> int32 version asks, int32 hash asks

}  // namespace binder_test
