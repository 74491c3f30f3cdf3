// Encoding and validation of frames.
#include "socket/frame.h"

#include <android/binder_ibinder.h>
#include <android/binder_stability.h>

#include <cstring>

namespace binder_host {
namespace socket_transport {
namespace {

// Turns headers, object entries and region references into little-endian bytes and back, and
// rejects incoming ones that break the format. A reader calls decodeHeader first: its limits bound
// the body, so the caller can size buffers from the result. The same header then goes to
// decodeObjects with the table, which checks each entry against the data size and the descriptor
// count. Nothing is kept between calls.
constexpr uint32_t kKnownTransactionFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;

// Works byte by byte, so the result does not depend on the host's byte order or on the alignment
// of `out`: 0x01020304 becomes 04 03 02 01.
void put32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
void put64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
// Starts at the highest byte, which each later shift moves up: 04 03 02 01 gives 0x01, 0x0102,
// 0x010203, then 0x01020304.
uint32_t get32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}
uint64_t get64(const uint8_t* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

const char* frameErrorName(FrameError error) {
  switch (error) {
    case FrameError::kNone:
      return "none";
    case FrameError::kBadType:
      return "unknown type";
    case FrameError::kTooLarge:
      return "too large";
    case FrameError::kBadField:
      return "inconsistent field";
    case FrameError::kBadObject:
      return "bad object entry";
  }
  return "?";
}

void encodeHeader(const FrameHeader& header, uint8_t out[kFrameHeaderSize]) {
  put32(out + 0, static_cast<uint32_t>(header.type));
  put32(out + 4, header.code);
  put32(out + 8, header.flags);
  put32(out + 12, header.dataSize);
  put32(out + 16, header.objectCount);
  put32(out + 20, header.fdCount);
  put64(out + 24, header.target);
}

void encodeObject(const WireObject& object, uint8_t out[kWireObjectSize]) {
  put32(out + 0, object.offset);
  put32(out + 4, static_cast<uint32_t>(object.kind));
  put64(out + 8, object.id);
}

void encodeRegionRef(uint32_t offset, uint8_t out[kRegionRefSize]) {
  put32(out + 0, offset);
  put32(out + 4, 0);
}

// `*offset` is written even when the result is false, so test the result before using it.
bool decodeRegionRef(const uint8_t in[kRegionRefSize], uint32_t* offset) {
  *offset = get32(in + 0);
  return get32(in + 4) == 0;
}

FrameError decodeHeader(const uint8_t* in, size_t size, FrameHeader* header) {
  if (size < kFrameHeaderSize) return FrameError::kBadField;
  // Decoded into a local first, so `*header` keeps its old value on every error.
  FrameHeader h;
  uint32_t type = get32(in + 0);
  h.code = get32(in + 4);
  h.flags = get32(in + 8);
  h.dataSize = get32(in + 12);
  h.objectCount = get32(in + 16);
  h.fdCount = get32(in + 20);
  h.target = get64(in + 24);
  // Compared as a raw number before the cast, so the switch below sees named types only. This
  // relies on the enumerators having no gaps; a type added after the last one needs this bound
  // moved and a case of its own.
  if (type < static_cast<uint32_t>(FrameType::kTransaction) ||
      type > static_cast<uint32_t>(FrameType::kChannelRefused)) {
    return FrameError::kBadType;
  }
  h.type = static_cast<FrameType>(type);
  if (h.dataSize > kMaxDataSize || h.objectCount > kMaxObjects || h.fdCount > kMaxFds) {
    return FrameError::kTooLarge;
  }
  switch (h.type) {
    case FrameType::kTransaction:
    case FrameType::kSharedTransaction:
      if ((h.flags & ~kKnownTransactionFlags) != 0) return FrameError::kBadField;
      // Each descriptor needs an object entry, so two descriptors with one entry fail here
      // already. The exact match has to wait for decodeObjects, which sees the kinds.
      if (h.fdCount > h.objectCount) return FrameError::kBadField;
      break;
    case FrameType::kReply:
    case FrameType::kSharedReply:
      // `code` is left unchecked: it is a status, and every value passes.
      if (h.flags != 0 || h.target != 0) return FrameError::kBadField;
      if (h.fdCount > h.objectCount) return FrameError::kBadField;
      break;
    case FrameType::kChannelRefused:
      if (h.code != 0 || h.flags != 0 || h.dataSize != 0 || h.objectCount != 0 || h.fdCount != 0 ||
          h.target != 0) {
        return FrameError::kBadField;
      }
      break;
    case FrameType::kRegionReturn:
      // `target` stands for a region offset here, and those are 32 bits wide elsewhere, so a
      // larger value is refused rather than cut short.
      if (h.code != 0 || h.flags != 0 || h.dataSize != 0 || h.objectCount != 0 || h.fdCount != 0 ||
          h.target > UINT32_MAX) {
        return FrameError::kBadField;
      }
      break;
    case FrameType::kNewChannel:
      if (h.code != 0 || h.flags != 0 || h.target != 0 || h.dataSize != 0 || h.objectCount != 0 ||
          h.fdCount != 1) {
        return FrameError::kBadField;
      }
      break;
    case FrameType::kHello:
    case FrameType::kWelcome:
      // With a receive region (one descriptor) `target` is its size, else 0.
      if (h.dataSize != 0 || h.objectCount != 0 || h.fdCount > 1 ||
          (h.fdCount == 1) != (h.target != 0)) {
        return FrameError::kBadField;
      }
      break;
    case FrameType::kChannelLimit:
      if (h.target != 0) return FrameError::kBadField;
      [[fallthrough]];
    case FrameType::kRelease:
      if (h.dataSize != 0 || h.objectCount != 0 || h.fdCount != 0) return FrameError::kBadField;
      // kRelease gets here too, and its `code` is a count that may be nonzero, hence the second
      // look at the type.
      if (h.type == FrameType::kChannelLimit && h.code != 0) return FrameError::kBadField;
      break;
  }
  *header = h;
  return FrameError::kNone;
}

FrameError decodeObjects(const uint8_t* table, const FrameHeader& header,
                         std::vector<WireObject>* objects) {
  // After an error the vector holds the entries before the bad one; it is complete only with
  // kNone.
  objects->clear();
  objects->reserve(header.objectCount);
  size_t nextFree = 0;  // first data byte after the previous object
  uint64_t fds = 0;
  for (uint32_t i = 0; i < header.objectCount; ++i) {
    const uint8_t* entry = table + static_cast<size_t>(i) * kWireObjectSize;
    WireObject object;
    object.offset = get32(entry + 0);
    uint32_t kind = get32(entry + 4);
    object.id = get64(entry + 8);
    if (kind < static_cast<uint32_t>(ObjectKind::kSenderBinder) ||
        kind > static_cast<uint32_t>(ObjectKind::kFd)) {
      return FrameError::kBadType;
    }
    object.kind = static_cast<ObjectKind>(kind);
    // With a first object at 0, nextFree is 24: a second at 20 overlaps and fails, one at 24
    // passes if dataSize is at least 48.
    if (object.offset % 4 != 0 || object.offset < nextFree ||
        static_cast<size_t>(object.offset) + kFlatObjectBytes > header.dataSize) {
      return FrameError::kBadObject;
    }
    nextFree = static_cast<size_t>(object.offset) + kFlatObjectBytes;
    if (object.kind == ObjectKind::kFd) {
      // The id must equal the number of descriptor entries seen so far, so a repeated or skipped
      // index fails.
      if (object.id != fds) return FrameError::kBadObject;
      ++fds;
    } else if (object.id == 0) {
      return FrameError::kBadObject;
    }
    objects->push_back(object);
  }
  // Only transactions and replies say through their objects which descriptor is which; a
  // kNewChannel frame carries its one descriptor without an object.
  bool described = header.isTransaction() || header.isReply();
  // As the entries are numbered without gaps, equal totals mean that each descriptor is named
  // exactly once.
  if (described && fds != header.fdCount) return FrameError::kBadField;
  return FrameError::kNone;
}

}  // namespace socket_transport
}  // namespace binder_host
