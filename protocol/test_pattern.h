// The deterministic test pattern of the simulated camera.
//
// Frame n (counted from 1) of a width x height stream is width*height 8-bit pixels; pixel (x, y)
// is (x + 2*y + 5*n) mod 256, a diagonal gradient that moves by five steps per frame. Anyone can
// recompute a frame from its number, so clients verify what they receive. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace securecamera {

struct FrameFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t bytes() const { return static_cast<size_t>(width) * height; }
  bool operator==(const FrameFormat& o) const { return width == o.width && height == o.height; }
};

inline uint8_t patternPixel(uint32_t x, uint32_t y, uint32_t frame) {
  return static_cast<uint8_t>((x + 2u * y + 5u * frame) & 0xffu);
}

// Writes the first `len` bytes (at most format.bytes()) of frame `frame` into `out`.
void fillPattern(const FrameFormat& format, uint32_t frame, uint8_t* out, size_t len);

std::vector<uint8_t> makePattern(const FrameFormat& format, uint32_t frame);

// FNV-1a (32-bit) of `len` bytes: the checksum that frame reports and the shared buffer carry.
uint32_t frameChecksum(const uint8_t* data, size_t len);

// The checksum of frame `frame`, computed without keeping the frame.
uint32_t patternChecksum(const FrameFormat& format, uint32_t frame);

// True if `len` bytes at `data` are the start of frame `frame`.
bool matchesPattern(const FrameFormat& format, uint32_t frame, const uint8_t* data, size_t len);

}  // namespace securecamera
