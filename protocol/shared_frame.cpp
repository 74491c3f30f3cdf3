#include "shared_frame.h"

#include <cstring>

namespace securecamera {

namespace {

// The header's words, by their offsets in the client header.
enum Field : size_t {
  kMagic = kSharedFrameMagicOffset,
  kSequence = kSharedFrameSequenceOffset,
  kFrame = kSharedFrameNumberOffset,
  kWidth = kSharedFrameWidthOffset,
  kHeight = kSharedFrameHeightOffset,
  kChecksum = kSharedFrameChecksumOffset,
};

uint32_t* word(uint8_t* base, Field f) {
  return reinterpret_cast<uint32_t*>(base + f);
}
const uint32_t* word(const uint8_t* base, Field f) {
  return reinterpret_cast<const uint32_t*>(base + f);
}

// The words are shared with another process: every access is atomic, so neither compiler nor
// CPU tears or reorders them across the sequence updates.
uint32_t load(const uint8_t* base, Field f) {
  return __atomic_load_n(word(base, f), __ATOMIC_ACQUIRE);
}
void store(uint8_t* base, Field f, uint32_t v) {
  __atomic_store_n(word(base, f), v, __ATOMIC_RELEASE);
}

constexpr int kReadAttempts = 64;

}  // namespace

void writeSharedFrame(uint8_t* base, const FrameFormat& format, uint32_t frame,
                      const uint8_t* pixels, uint32_t checksum) {
  uint32_t seq = load(base, kSequence);
  if (seq % 2 != 0) ++seq;  // a writer died mid-frame (or garbage): start from an even value
  // An exchange, not a store: its acquire half keeps the frame's writes after the odd value.
  __atomic_exchange_n(word(base, kSequence), seq + 1, __ATOMIC_ACQ_REL);
  store(base, kMagic, kSharedFrameMagic);
  store(base, kFrame, frame);
  store(base, kWidth, format.width);
  store(base, kHeight, format.height);
  store(base, kChecksum, checksum);
  std::memset(base + 24, 0, 8);
  std::memcpy(base + kSharedFrameHeaderBytes, pixels, format.bytes());
  store(base, kSequence, seq + 2);
}

std::optional<SharedFrame> readSharedFrame(uint8_t* base, size_t len) {
  if (base == nullptr || len < kSharedFrameHeaderBytes) return std::nullopt;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    uint32_t before = load(base, kSequence);
    if (before % 2 != 0) continue;
    if (load(base, kMagic) != kSharedFrameMagic) return std::nullopt;
    SharedFrame f;
    f.frame = load(base, kFrame);
    f.format = FrameFormat{load(base, kWidth), load(base, kHeight)};
    f.checksum = load(base, kChecksum);
    if (f.format.width == 0 || f.format.height == 0 ||
        f.format.bytes() > len - kSharedFrameHeaderBytes) {
      return std::nullopt;
    }
    f.pixels.resize(f.format.bytes());
    std::memcpy(f.pixels.data(), base + kSharedFrameHeaderBytes, f.pixels.size());
    // Adding 0 changes nothing, but its release half keeps the copy before this second look.
    uint32_t after = __atomic_fetch_add(word(base, kSequence), 0, __ATOMIC_ACQ_REL);
    if (after == before) return f;
  }
  return std::nullopt;
}

}  // namespace securecamera
