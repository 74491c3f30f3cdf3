// What the test camera service (binder_test_camera_service) does for each operation, so that
// tests and the test client can tell a right answer from a wrong one and steer the service into
// the situations a test needs. Every answer is a function of the request:
//
//   InitCameraHal           result = the service's pid
//   StartCamera             result = handleAnswer(checksum of the bytes of the handle's first
//                           descriptor, read from offset 0; descriptors; sum of the ints);
//                           -1 without a handle
//   InitCameraTa            value = callbackValue(mode, token); see CallbackMode; result 0, or
//                           for a callback called inside the call that failed, its status (or
//                           its exception code when the status is OK); -1 without a callback
//   EndCamera               result = 0
//   SendData                result = checksum(data) ^ value
//   GetData                 data[i] = patternByte(value, i), length kept; result = its length
//
// Values with a meaning of their own (isSpecial()):
//   SendData, GetData kBlock        print "blocked" and never return
//   SendData kQueryOpenFds          result = the service's open descriptors
//   SendData kFailServiceSpecific   service-specific error kServiceError, "camera says no"
//   SendData kFailException         EX_ILLEGAL_STATE, "not now"
//   GetData kShrink                 data becomes size / 2 + 1 bytes of patternByte(kShrink, i)
//
// With --scripted the process also publishes "<instance>-scripted": a plain binder with
// ISecureCamera's descriptor that answers only getInterfaceVersion (kScriptedVersion),
// getInterfaceHash (kScriptedHash) and kScriptedCounts (how often each was asked), and
// STATUS_UNKNOWN_TRANSACTION to everything else.
//
// The service prints one line per event on its standard output: "ready <pid>" once registered,
// "blocked", and "callback-status <status>" after a kCallAndReport callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera_script {

constexpr int32_t kBlock = 0x0b10c4ed;
constexpr int32_t kQueryOpenFds = 0x0fd5c0de;
constexpr int32_t kFailServiceSpecific = 0x5e7fa11;
constexpr int32_t kFailException = 0x0e7ce971;
constexpr int32_t kShrink = 0x5471e4;
constexpr int32_t kServiceError = 42;

constexpr bool isSpecial(int32_t value) {
  return value == kBlock || value == kQueryOpenFds || value == kFailServiceSpecific ||
         value == kFailException || value == kShrink;
}

// The scripted binder of --scripted.
constexpr int32_t kScriptedVersion = 7;
constexpr const char* kScriptedHash = "abcd";
constexpr uint32_t kScriptedCounts = 100;  // -> int32 version asks, int32 hash asks

constexpr int32_t handleAnswer(int32_t checksum, int32_t descriptors, int32_t intsSum) {
  return static_cast<int32_t>(static_cast<uint32_t>(checksum) +
                              1000u * static_cast<uint32_t>(descriptors) +
                              100000u * static_cast<uint32_t>(intsSum));
}

enum class CallbackMode : int32_t {
  kNone = 0,             // keep nothing
  kCallNow = 1,          // call onReceiveCameraInfo(token, data.size(), data) inside InitCameraTa
  kCallFromThread = 2,   // call it from a thread the service starts in InitCameraTa (the callback
                         // may arrive before the reply to InitCameraTa)
  kCallAndReport = 3,    // as kCallNow, then print "callback-status <status of the call>"
  kThreadAndReport = 4,  // as kCallFromThread, then print "callback-status <status>"
};

constexpr int32_t callbackValue(CallbackMode mode, int32_t token) {
  return static_cast<int32_t>(static_cast<uint32_t>(mode) << 24) | (token & 0xffffff);
}
constexpr CallbackMode callbackMode(int32_t value) {
  return static_cast<CallbackMode>(static_cast<uint32_t>(value) >> 24);
}
constexpr int32_t callbackToken(int32_t value) {
  return value & 0xffffff;
}

inline uint8_t patternByte(int32_t value, size_t index) {
  return static_cast<uint8_t>(static_cast<uint32_t>(value) + index * 7u);
}

inline int32_t checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 2166136261u;
  for (size_t i = 0; i < size; ++i) sum = (sum ^ data[i]) * 16777619u;
  return static_cast<int32_t>(sum);
}
inline int32_t checksum(const std::vector<uint8_t>& data) {
  return checksum(data.data(), data.size());
}

}  // namespace camera_script
