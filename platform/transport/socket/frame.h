// The frames that travel on the sockets of a session, and their validation.
//
// Every frame is a 32-byte header followed by a body, all little-endian:
//
//   offset 0  u32 type          FrameType
//          4  u32 code          transaction code; the status of a reply; see FrameType
//          8  u32 flags         transaction flags; see FrameType
//         12  u32 dataSize      bytes of parcel data in the body
//         16  u32 objectCount   entries of the object table
//         20  u32 fdCount       descriptors sent with the frame (SCM_RIGHTS)
//         24  u64 target        the object a transaction is for; see FrameType
//   body:     dataSize bytes of parcel data, then objectCount 16-byte entries
//             (u32 offset of the flat object in the data, u32 ObjectKind, u64 id)
//
// A shared transaction or reply has its data in the receiver's region instead (see
// receive_region.h): its body starts with an 8-byte region reference (u32 offset of the data in
// the region, u32 0) in place of the data, and dataSize says how many bytes lie there.
//
// Descriptors travel out of band, attached to the frame's first byte. Nothing in a frame is
// trusted: decodeHeader and decodeObjects check every field before anything is allocated, and a
// frame that fails them ends the session it came on.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace binder_host {
namespace socket_transport {

constexpr size_t kFrameHeaderSize = 32;
constexpr size_t kWireObjectSize = 16;
constexpr size_t kFlatObjectBytes = 24;  // a transport object's place in the parcel data
constexpr size_t kRegionRefSize = 8;

// What a single transaction or reply may carry (a request beyond it fails on the sending side).
constexpr uint32_t kMaxDataSize = 1048576;
constexpr uint32_t kMaxObjects = 256;
constexpr uint32_t kMaxFds = 253;  // the kernel's limit per SCM_RIGHTS message
constexpr size_t kMaxFrameSize =
    kFrameHeaderSize + kMaxDataSize + static_cast<size_t>(kMaxObjects) * kWireObjectSize;

constexpr uint32_t kProtocolVersion = 1;

enum class FrameType : uint32_t {
  // A call of `code` with `flags` on object `target` of the receiver (0: the session's root,
  // which answers kRootCode with the service's binder).
  kTransaction = 1,
  // The answer on the same socket: `code` holds the binder_status_t; flags and target are 0.
  kReply = 2,
  // First frame of the connecting side: code = kProtocolVersion, flags = how many call sockets
  // the sender serves for its peer (its thread-pool size). It may carry one descriptor: the
  // sender's receive region, of `target` bytes (target is 0 without one).
  kHello = 3,
  // The accepting side's answer: code = binder_status_t (STATUS_OK, or STATUS_PERMISSION_DENIED
  // after which it closes), flags = how many call sockets it serves; a receive region as in
  // kHello.
  kWelcome = 4,
  // The sender dropped its proxy for the receiver's object `target`: code = how many times it
  // had received the object since its last release, flags = how many references to the object
  // it sent back since then.
  kRelease = 5,
  // One descriptor: a new socket of the session, on which the sender will make calls.
  kNewChannel = 6,
  // flags = the new number of call sockets the sender serves.
  kChannelLimit = 7,
  // As kTransaction and kReply, with the data in the receiver's region (a region reference in
  // the body), written there by the sender.
  kSharedTransaction = 8,
  kSharedReply = 9,
  // The sender no longer reads the data the receiver wrote at offset `target` of the sender's
  // region: the receiver may use that place again. Every other field is 0.
  kRegionReturn = 10,
  // The sender could not take the descriptor of the receiver's latest kNewChannel (it is out of
  // descriptors itself): that channel is gone, the session goes on. Every field is 0.
  kChannelRefused = 11,
};

// Transaction code of the root object that hands out the service's binder.
constexpr uint32_t kRootCode = 1;

enum class ObjectKind : uint32_t {
  kSenderBinder = 1,    // an object of the sender, `id` chosen by the sender
  kReceiverBinder = 2,  // an object the receiver sent earlier, by the receiver's `id`
  kFd = 3,              // the next descriptor of the frame; `id` is its index among them
};

struct FrameHeader {
  FrameType type = FrameType::kTransaction;
  uint32_t code = 0;
  uint32_t flags = 0;
  uint32_t dataSize = 0;
  uint32_t objectCount = 0;
  uint32_t fdCount = 0;
  uint64_t target = 0;

  // A transaction (shared or not), and whether its data is in the receiver's region.
  bool isTransaction() const {
    return type == FrameType::kTransaction || type == FrameType::kSharedTransaction;
  }
  bool isReply() const { return type == FrameType::kReply || type == FrameType::kSharedReply; }
  bool sharedData() const {
    return type == FrameType::kSharedTransaction || type == FrameType::kSharedReply;
  }
  // Bytes of data on the socket: the data itself, or the region reference.
  size_t inlineDataSize() const { return sharedData() ? kRegionRefSize : dataSize; }
  // Bytes after the header.
  size_t bodySize() const {
    return inlineDataSize() + static_cast<size_t>(objectCount) * kWireObjectSize;
  }
};

struct WireObject {
  uint32_t offset = 0;
  ObjectKind kind = ObjectKind::kSenderBinder;
  uint64_t id = 0;
};

enum class FrameError {
  kNone,
  kBadType,    // unknown frame type or object kind
  kTooLarge,   // a size or count above its limit
  kBadField,   // a field that must be zero or must match another is not
  kBadObject,  // an object table entry that does not fit the data or breaks the order
};

const char* frameErrorName(FrameError error);

void encodeHeader(const FrameHeader& header, uint8_t out[kFrameHeaderSize]);
void encodeObject(const WireObject& object, uint8_t out[kWireObjectSize]);

void encodeRegionRef(uint32_t offset, uint8_t out[kRegionRefSize]);
// The offset of a region reference; false if its second word is not 0.
bool decodeRegionRef(const uint8_t in[kRegionRefSize], uint32_t* offset);

// Reads and checks a header from `size` bytes at `in` (at least kFrameHeaderSize).
FrameError decodeHeader(const uint8_t* in, size_t size, FrameHeader* header);

// Reads and checks the object table of a frame whose header passed decodeHeader. `table` holds
// header.objectCount entries. Offsets are 4-aligned, ascending, non-overlapping and inside the
// data; binder ids are not 0; descriptor entries are numbered 0, 1, ... and, in a transaction
// or a reply, there are exactly header.fdCount of them.
FrameError decodeObjects(const uint8_t* table, const FrameHeader& header,
                         std::vector<WireObject>* objects);

}  // namespace socket_transport
}  // namespace binder_host
