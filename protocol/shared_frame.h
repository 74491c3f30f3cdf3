// The layout of a stream's shared frame buffer, and how frames are written and read there.
//
// A client hands StartCamera a memfd; the service maps it and writes every frame into it:
//
//   offset  0  uint32 magic 'SCFB' (0x42464353)
//   offset  4  uint32 sequence: odd while a frame is being written, even when it is whole
//   offset  8  uint32 frame number (from 1)
//   offset 12  uint32 width
//   offset 16  uint32 height
//   offset 20  uint32 checksum of the pixels (frameChecksum)
//   offset 24  8 bytes reserved, zero
//   offset 32  width*height pixels of the test pattern
//
// Native byte order (both sides share the machine). The sequence word makes a reader in another
// process see whole frames only: it retries while the sequence is odd or changes under it.
// Threads: one writer per buffer; any number of readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "test_pattern.h"

namespace securecamera {

constexpr uint32_t kSharedFrameMagic = 0x42464353;  // 'SCFB'
constexpr size_t kSharedFrameHeaderBytes = 32;

// The bytes a buffer needs for frames of `format`.
inline size_t sharedBufferBytes(const FrameFormat& format) {
  return kSharedFrameHeaderBytes + format.bytes();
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
