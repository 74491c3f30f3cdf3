// The protocol of the reference secure camera service, for its clients: what the `value`,
// `data` and `result` of the ISecureCamera operations mean, the layout of a stream's shared
// frame buffer, and the size limits. Installed beside the package's headers as
// <securecamera/protocol.h>; the reference service and securecamera-cli use this same header.
//
// Header only, plain constants and constexpr functions: nothing to link, usable from any thread.
// The interface itself (ISecureCamera, IInfoCallback) is in
// <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>.
#pragma once

#include <cstddef>
#include <cstdint>

namespace securecamera {

// ---- Result codes ----------------------------------------------------------------------------
//
// Every ISecureCamera operation answers with an OK binder status and one of these codes in its
// `result` out-value; binder error statuses are left to the transport. A refused call changes
// nothing in the service.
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

// Each result code with its name and one line that says what it means: the one table that the
// tools' messages and help are made from.
struct CameraResultInfo {
  CameraResult code;
  const char* name;
  const char* meaning;
};

inline constexpr CameraResultInfo kCameraResults[] = {
    {CameraResult::kOk, "OK", "done"},
    {CameraResult::kWrongState, "WRONG_STATE", "not allowed in the camera's current state"},
    {CameraResult::kBadArgument, "BAD_ARGUMENT", "value or data out of range"},
    {CameraResult::kBadHandle, "BAD_HANDLE",
     "the handle's descriptor is missing, unmappable, too small or unsealed"},
    {CameraResult::kNoSession, "NO_SESSION", "the calling process has no session"},
    {CameraResult::kSessionExists, "SESSION_EXISTS", "the calling process already has a session"},
    {CameraResult::kTooManySessions, "TOO_MANY_SESSIONS", "the service accepts no more sessions"},
    {CameraResult::kUnknownCommand, "UNKNOWN_COMMAND", "value names no command"},
    {CameraResult::kNoFrame, "NO_FRAME", "the stream has not produced a frame yet"},
    {CameraResult::kNoResources, "NO_RESOURCES", "the service ran out of threads or memory"},
};

// The entry of `code`, or null for a code the service never gives.
constexpr const CameraResultInfo* findCameraResult(int32_t code) {
  for (const CameraResultInfo& info : kCameraResults) {
    if (toInt(info.code) == code) return &info;
  }
  return nullptr;
}

// "OK", "WRONG_STATE", ...; null for a code the service never gives.
constexpr const char* cameraResultName(int32_t code) {
  const CameraResultInfo* info = findCameraResult(code);
  return info == nullptr ? nullptr : info->name;
}

// One line that says what the code means; null for an unknown code.
constexpr const char* cameraResultMeaning(int32_t code) {
  const CameraResultInfo* info = findCameraResult(code);
  return info == nullptr ? nullptr : info->meaning;
}

// ---- Commands of SendData and GetData --------------------------------------------------------

// SendData(value, data): `value` is one of these commands.
enum class SendCommand : int32_t {
  // data: 4 bytes, little-endian frames per second (kMinRate..kMaxRate). Needs a running stream.
  kSetRate = 1,
  // data: up to kMaxStoredBytes bytes, kept in the caller's session (GetData kGetStored).
  kStore = 2,
  // data: empty. Ends the caller's session; its callback gets no further frames.
  kCloseSession = 3,
};

// GetData(value, &data): `value` is one of these commands. The caller sizes `data` to the most
// bytes it wants (at most kMaxGetDataBytes); the service answers with at most that many.
enum class GetCommand : int32_t {
  // The latest frame of the running stream, in the shared buffer's layout (below): the 32-byte
  // header, then the pixels.
  kGetFrame = 1,
  // The camera's status record: eight little-endian uint32 (state, width, height, rate, frames
  // produced, sessions, shared buffer bytes, sessions ending).
  kGetStatus = 2,
  // The bytes stored in the caller's session with SendData kStore.
  kGetStored = 3,
};

// ---- Size limits -----------------------------------------------------------------------------

// Frames per second of a stream. StartCamera's `value` 0 picks the service's default rate.
constexpr int32_t kMinRate = 1;
constexpr int32_t kMaxRate = 1000;

// The most bytes of `data` one SendData carries.
constexpr uint32_t kMaxDataBytes = 1000000;
// The most bytes one GetData may ask for. The package's dispatcher refuses a larger `data` with
// the binder status STATUS_NO_MEMORY (-12) before the service sees the call, and a negative one
// with STATUS_UNEXPECTED_NULL: size `data` within this bound.
constexpr uint32_t kMaxGetDataBytes = 1000000;

// Frame geometry: 8-bit pixels, at most kMaxFrameBytes per frame so that one GetData (at most
// kMaxGetDataBytes) carries a whole frame with its 32-byte header.
constexpr uint32_t kMaxWidth = 4096;
constexpr uint32_t kMaxHeight = 4096;
constexpr uint32_t kMaxFrameBytes = kMaxGetDataBytes - 32;
constexpr uint32_t kDefaultWidth = 64;
constexpr uint32_t kDefaultHeight = 48;

// Sessions: how many the service holds at once, and their limits.
constexpr uint32_t kMaxSessions = 16;
// InitCameraTa's `data`: a label of at most this many bytes.
constexpr uint32_t kMaxLabelBytes = 64;
// SendData kStore's `data`.
constexpr uint32_t kMaxStoredBytes = 65536;
// Frame reports a session keeps for a slow client before it drops the oldest.
constexpr uint32_t kSessionQueueDepth = 64;

// ---- The shared frame buffer -----------------------------------------------------------------
//
// A client hands StartCamera a memfd sealed against shrinking (handle fds[0]; ints = width,
// height); the service maps it and writes every frame into it, in the machine's byte order:
//
//   offset  0  uint32 magic 'SCFB' (0x42464353)
//   offset  4  uint32 sequence: odd while a frame is being written, even when it is whole
//   offset  8  uint32 frame number (from 1)
//   offset 12  uint32 width
//   offset 16  uint32 height
//   offset 20  uint32 checksum of the pixels (FNV-1a, 32 bits)
//   offset 24  8 bytes reserved, zero
//   offset 32  width*height pixels
//
// A reader in another process sees whole frames only if it retries while the sequence is odd or
// changes under it. GetData kGetFrame answers the same 32-byte header and pixels.
constexpr uint32_t kSharedFrameMagic = 0x42464353;  // 'SCFB'
constexpr size_t kSharedFrameMagicOffset = 0;
constexpr size_t kSharedFrameSequenceOffset = 4;
constexpr size_t kSharedFrameNumberOffset = 8;
constexpr size_t kSharedFrameWidthOffset = 12;
constexpr size_t kSharedFrameHeightOffset = 16;
constexpr size_t kSharedFrameChecksumOffset = 20;
constexpr size_t kSharedFrameHeaderBytes = 32;

// The bytes a buffer needs for frames of `width` x `height`.
constexpr size_t sharedBufferBytes(uint32_t width, uint32_t height) {
  return kSharedFrameHeaderBytes + static_cast<size_t>(width) * height;
}

}  // namespace securecamera
