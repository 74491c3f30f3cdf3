/*
 * Converts a frame report to and from the callback's two integers and 12-byte block, whose field
 * order info and decode must share.
 */
#include "frame_report.h"

#include "little_endian.h"

namespace securecamera {

std::vector<uint8_t> FrameReport::info() const {
  std::vector<uint8_t> out;
  out.reserve(kInfoBytes);
  appendU32(&out, format.width);
  appendU32(&out, format.height);
  appendU32(&out, dropped);
  return out;
}

std::optional<FrameReport> FrameReport::decode(int32_t first, int32_t second,
                                               const std::vector<uint8_t>& data) {
  if (data.size() < kInfoBytes) return std::nullopt;
  FrameReport r;
  // The cast restores the unsigned value: -1 becomes 4294967295.
  r.frame = static_cast<uint32_t>(first);
  r.checksum = static_cast<uint32_t>(second);
  r.format = FrameFormat{readU32(data.data()), readU32(data.data() + 4)};
  r.dropped = readU32(data.data() + 8);
  return r;
}

}  // namespace securecamera
