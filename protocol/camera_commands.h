// What the `value` and `data` of the reference service's operations mean, and its limits.
//
// These are the service's own conventions on top of the ISecureCamera interface; a client of the
// reference service (securecamera-cli, the tests) uses them to build requests. Plain constants.
#pragma once

#include <cstdint>

namespace securecamera {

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
// bytes it wants; the service answers with at most that many.
enum class GetCommand : int32_t {
  // The latest frame of the running stream, in the shared buffer's layout (shared_frame.h):
  // the 32-byte header, then the pixels.
  kGetFrame = 1,
  // The camera's status record (camera_status_record.h).
  kGetStatus = 2,
  // The bytes stored in the caller's session with SendData kStore.
  kGetStored = 3,
};

// Frames per second of a stream. StartCamera's `value` 0 picks the service's default rate.
constexpr int32_t kMinRate = 1;
constexpr int32_t kMaxRate = 1000;

// The most bytes of `data` one SendData carries, or one GetData asks for: one transaction holds
// them with room to spare.
constexpr uint32_t kMaxDataBytes = 1000000;

// Frame geometry: 8-bit pixels, at most kMaxFrameBytes per frame so that one GetData (at most
// kMaxDataBytes) carries a whole frame with its 32-byte header.
constexpr uint32_t kMaxWidth = 4096;
constexpr uint32_t kMaxHeight = 4096;
constexpr uint32_t kMaxFrameBytes = kMaxDataBytes - 32;
constexpr uint32_t kDefaultWidth = 64;
constexpr uint32_t kDefaultHeight = 48;

// Sessions: how many the service holds at once, and their limits.
constexpr uint32_t kMaxSessions = 16;
constexpr uint32_t kMaxLabelBytes = 64;
constexpr uint32_t kMaxStoredBytes = 65536;
// Frame reports a session keeps for a slow client before it drops the oldest.
constexpr uint32_t kSessionQueueDepth = 64;

}  // namespace securecamera
