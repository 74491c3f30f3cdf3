// What the test camera service (test_camera_service) does for each operation, so that tests and
// the test client can tell a right answer from a wrong one and steer the service into the
// situations a fault test needs. Every answer is a function of the request:
//
//   InitCameraHal           result = the service's pid
//   StartCamera             result = checksum of the bytes of the handle's first descriptor
//                           (read from offset 0) plus 1000 per descriptor; -1 without a handle
//   InitCameraTa            value = callbackValue(mode, token); see CallbackMode; result 0
//   EndCamera               result = 0
//   SendData                result = checksum(data) ^ value
//   GetData                 data[i] = patternByte(value, i), length kept; result = its length
//
// SendData and GetData with value kBlock print "blocked" and never return.
//
// The service prints one line per event on its standard output: "ready <pid>" once registered,
// "blocked", and "callback-status <status>" after a kCallAndReport callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera_script {

constexpr int32_t kBlock = 0x0b10c4ed;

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
