// The result codes of the reference secure camera service.
//
// Every ISecureCamera operation answers with an OK binder status and one of these codes in its
// `result` out-value; binder error statuses are left to the transport. A refused call changes
// nothing in the service. Plain data, usable from any thread.
#pragma once

#include <cstdint>

namespace securecamera {

enum class CameraResult : int32_t {
  kOk = 0,
  // The call is not allowed in the camera's current state (see the state machine in README.md).
  kWrongState = -1,
  // `value` or `data` is out of range or malformed.
  kBadArgument = -2,
  // StartCamera's handle has no usable descriptor, or its memory cannot be mapped, is too small
  // or is not sealed against shrinking.
  kBadHandle = -3,
  // The calling process has no session (InitCameraTa opens one).
  kNoSession = -4,
  // The calling process already has a session.
  kSessionExists = -5,
  // The service holds as many sessions as it accepts.
  kTooManySessions = -6,
  // `value` names no command of SendData or GetData.
  kUnknownCommand = -7,
  // The stream has not produced a frame yet.
  kNoFrame = -8,
  // The service could not start a thread or allocate what the call needs.
  kNoResources = -9,
};

constexpr int32_t toInt(CameraResult r) {
  return static_cast<int32_t>(r);
}

// "OK", "WRONG_STATE", ...; null for a code the service never gives.
const char* cameraResultName(int32_t code);

// One line that says what the code means; null for an unknown code.
const char* cameraResultMeaning(int32_t code);

}  // namespace securecamera
