// How frames are written into and read from a stream's shared frame buffer, whose layout the
// client header <securecamera/protocol.h> gives.
//
// Threads: one writer per buffer; any number of readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <securecamera/protocol.h>

#include "test_pattern.h"

namespace securecamera {

// The bytes a buffer needs for frames of `format`.
inline size_t sharedBufferBytes(const FrameFormat& format) {
  return sharedBufferBytes(format.width, format.height);
}

// Writes frame `frame` (format.bytes() pixels at `pixels`) into the buffer at `base`, which has
// at least sharedBufferBytes(format) bytes and is 4-byte aligned.
void writeSharedFrame(uint8_t* base, const FrameFormat& format, uint32_t frame,
                      const uint8_t* pixels, uint32_t checksum);

struct SharedFrame {
  uint32_t frame = 0;
  FrameFormat format;
  uint32_t checksum = 0;
  std::vector<uint8_t> pixels;
};

// A consistent copy of the buffer's frame; null if the buffer holds none yet, its header is not
// valid for `len` bytes, or no whole frame could be read after a few tries. The buffer must be
// writable: the reader orders its copy with an atomic add of 0 to the sequence word.
std::optional<SharedFrame> readSharedFrame(uint8_t* base, size_t len);

}  // namespace securecamera
