// The transactions of the binder-tool tests' probe service (tool_probe_service).
#pragma once

#include <android/binder_ibinder.h>

namespace probe_test {

constexpr const char* kProbeDescriptor = "test.tool.IProbe";

constexpr transaction_code_t kEchoWords = 1;     // status OK, then the request's words
constexpr transaction_code_t kReadFd = 2;        // fd -> status OK, String (up to 256 bytes read)
constexpr transaction_code_t kHang = 3;          // never answers
constexpr transaction_code_t kGarbage = 4;       // a reply that is no valid AIDL reply
constexpr transaction_code_t kBinders = 5;       // status OK, its own binder, a null binder
constexpr transaction_code_t kServiceError = 6;  // EX_SERVICE_SPECIFIC kServiceErrorCode
constexpr transaction_code_t kOneway = 7;        // i32 -> remembered
constexpr transaction_code_t kLastOneway = 8;    // status OK, the i32 remembered last
constexpr transaction_code_t kUnknown = 77;      // not known to the probe

constexpr int32_t kServiceErrorCode = 42;

}  // namespace probe_test
