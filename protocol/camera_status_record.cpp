/*
 * Packs the camera's status into a 32-byte record and reads it back, and names the states. encode
 * and decode must agree on the field order, since nothing in the record marks a field.
 */
#include "camera_status_record.h"

#include "little_endian.h"

namespace securecamera {

const char* cameraStateName(CameraState state) {
  switch (state) {
    case CameraState::kClosed:
      return "CLOSED";
    case CameraState::kReady:
      return "READY";
    case CameraState::kStreaming:
      return "STREAMING";
  }
  // Reached only by values cast from outside the enumerators; decode lets none of these through.
  return "UNKNOWN";
}

std::vector<uint8_t> CameraStatusRecord::encode() const {
  std::vector<uint8_t> out;
  out.reserve(kBytes);
  for (uint32_t field : {static_cast<uint32_t>(state), width, height, rate, framesProduced,
                         sessions, sharedBufferBytes, sessionsEnding}) {
    appendU32(&out, field);
  }
  return out;
}

std::optional<CameraStatusRecord> CameraStatusRecord::decode(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kBytes) return std::nullopt;
  const uint8_t* p = bytes.data();
  uint32_t state = readU32(p);
  // Checked before the cast: kStreaming is 2, so 3 and up are refused.
  if (state > static_cast<uint32_t>(CameraState::kStreaming)) return std::nullopt;
  CameraStatusRecord r;
  r.state = static_cast<CameraState>(state);
  r.width = readU32(p + 4);
  r.height = readU32(p + 8);
  r.rate = readU32(p + 12);
  r.framesProduced = readU32(p + 16);
  r.sessions = readU32(p + 20);
  r.sharedBufferBytes = readU32(p + 24);
  r.sessionsEnding = readU32(p + 28);
  return r;
}

}  // namespace securecamera
