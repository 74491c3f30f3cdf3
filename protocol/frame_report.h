// What the service tells a session's callback about each frame.
//
// IInfoCallback::onReceiveCameraInfo(first, second, data) carries one report:
//   first  = the frame number (from 1, per stream)
//   second = the frame's checksum (frameChecksum of its pixels, as int32)
//   data   = 12 bytes, three little-endian uint32: width, height, and how many reports this
//            session has dropped so far because its client was too slow.
// Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "test_pattern.h"

namespace securecamera {

struct FrameReport {
  uint32_t frame = 0;
  uint32_t checksum = 0;
  FrameFormat format;
  uint32_t dropped = 0;

  static constexpr size_t kInfoBytes = 12;

  int32_t first() const { return static_cast<int32_t>(frame); }
  int32_t second() const { return static_cast<int32_t>(checksum); }
  std::vector<uint8_t> info() const;

  // Null if `data` is shorter than kInfoBytes.
  static std::optional<FrameReport> decode(int32_t first, int32_t second,
                                           const std::vector<uint8_t>& data);
};

}  // namespace securecamera
