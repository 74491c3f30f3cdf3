// The status record that GetData(kGetStatus) answers: the camera's state in a fixed binary form.
//
// Layout: eight little-endian uint32 fields in the order of the struct (32 bytes). Plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace securecamera {

// The camera's states; see the state machine in README.md.
enum class CameraState : uint32_t {
  kClosed = 0,     // the simulated HAL is closed
  kReady = 1,      // InitCameraHal has opened the HAL
  kStreaming = 2,  // StartCamera has started a stream
};

const char* cameraStateName(CameraState state);

struct CameraStatusRecord {
  CameraState state = CameraState::kClosed;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rate = 0;               // frames per second of the stream
  uint32_t framesProduced = 0;     // by the current stream
  uint32_t sessions = 0;           // open sessions
  uint32_t sharedBufferBytes = 0;  // mapped bytes of the stream's shared buffer, 0 for none
  uint32_t sessionsEnding = 0;     // ended sessions whose delivery thread has not finished yet

  static constexpr size_t kBytes = 32;

  std::vector<uint8_t> encode() const;
  // Null if `bytes` is shorter than kBytes or names an unknown state; longer input is accepted
  // (later versions may append fields).
  static std::optional<CameraStatusRecord> decode(const std::vector<uint8_t>& bytes);
};

}  // namespace securecamera
