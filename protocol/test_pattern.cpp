/*
 * Generates, hashes and compares frames of the moving gradient. One row-by-row walk hands each
 * pixel and its index to a callback, so filling, hashing and comparing share one pixel order.
 */
#include "test_pattern.h"

namespace securecamera {

namespace {

constexpr uint32_t kFnvOffset = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// Calls `f(pixel)` for the first `len` pixels of the frame, row by row.
template <typename F>
void forEachPixel(const FrameFormat& format, uint32_t frame, size_t len, F&& f) {
  // With width 0 and a nonzero len, done would never grow and the loop would step through every
  // empty row.
  if (format.width == 0) return;
  size_t done = 0;
  for (uint32_t y = 0; y < format.height && done < len; ++y) {
    for (uint32_t x = 0; x < format.width && done < len; ++x, ++done) {
      if (!f(patternPixel(x, y, frame), done)) return;
    }
  }
}

}  // namespace

void fillPattern(const FrameFormat& format, uint32_t frame, uint8_t* out, size_t len) {
  forEachPixel(format, frame, len, [out](uint8_t pixel, size_t i) {
    out[i] = pixel;
    return true;
  });
}

std::vector<uint8_t> makePattern(const FrameFormat& format, uint32_t frame) {
  std::vector<uint8_t> out(format.bytes());
  fillPattern(format, frame, out.data(), out.size());
  return out;
}

uint32_t frameChecksum(const uint8_t* data, size_t len) {
  uint32_t h = kFnvOffset;
  for (size_t i = 0; i < len; ++i) h = (h ^ data[i]) * kFnvPrime;
  return h;
}

uint32_t patternChecksum(const FrameFormat& format, uint32_t frame) {
  uint32_t h = kFnvOffset;
  // Must hash exactly as frameChecksum does, or a frame's bytes and its number would give
  // different checksums.
  forEachPixel(format, frame, format.bytes(), [&h](uint8_t pixel, size_t) {
    h = (h ^ pixel) * kFnvPrime;
    return true;
  });
  return h;
}

bool matchesPattern(const FrameFormat& format, uint32_t frame, const uint8_t* data, size_t len) {
  // The walk stops at the frame's end, so extra bytes would go uncompared; a len of 0 matches.
  if (len > format.bytes()) return false;
  bool ok = true;
  forEachPixel(format, frame, len, [&](uint8_t pixel, size_t i) {
    ok = data[i] == pixel;
    return ok;
  });
  return ok;
}

}  // namespace securecamera
