// The layout of a transaction's buffers: the data bytes with flat objects inside, and the array
// of 8-byte offsets that says where those objects stand.
//
// Received buffers are checked here before anything is read from them: the data and the offsets
// must lie inside the receive mapping, and every offset must name a whole, 4-aligned object of a
// known type that starts after the previous one ends. Outgoing buffers are built here from a
// parcel's bytes and the flat objects that replace its placeholders.
//
// Threads: pure functions, any thread.
#pragma once

#include <android/binder_status.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_protocol.h"

namespace binder_host::driver {

// The receive mapping of this process.
struct MappedRegion {
  uint64_t base = 0;
  size_t size = 0;
};

// The data and offsets of a received transaction, once known to lie inside `region`.
struct ReceivedBuffer {
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  const uint8_t* offsets = nullptr;  // 8-byte entries, possibly unaligned in memory
  size_t offsetCount = 0;
};

// Checks that the buffers named by `tr` lie inside `region` (and the offsets array is 8-byte
// sized). STATUS_BAD_VALUE otherwise.
binder_status_t locateReceived(const TransactionData& tr, const MappedRegion& region,
                               ReceivedBuffer* out);

// The sender's security label that BR_TRANSACTION_SEC_CTX points to (`secctx`, an address in
// `region`): the bytes up to its NUL, at most kMaxLabel of them. False (and `*label` empty) when
// the pointer is null or outside the region, or no NUL ends it inside the region in time.
constexpr size_t kMaxLabel = 4096;
bool receivedLabel(uint64_t secctx, const MappedRegion& region, std::string* label);

struct ReceivedObject {
  size_t offset = 0;
  FlatObject flat{};
};

// Decodes every object of `buffer` in order. STATUS_BAD_VALUE if an offset is unaligned, runs
// past the data, overlaps the previous object or names a type other than BINDER, HANDLE or FD.
binder_status_t decodeObjects(const ReceivedBuffer& buffer, std::vector<ReceivedObject>* out);

// The descriptors that a received buffer carries in well-formed FD objects, whatever the state of
// its other entries: what must be closed when the buffer is refused.
std::vector<int> descriptorsIn(const ReceivedBuffer& buffer);

struct OutgoingObject {
  size_t offset = 0;
  FlatObject flat{};
};

// Copies `data` and writes each object's flat form at its offset, listing the offsets in order.
// STATUS_BAD_VALUE if an object is unaligned, outside the data or overlaps the previous one;
// STATUS_FAILED_TRANSACTION if the data is larger than `limit` bytes.
binder_status_t buildOutgoing(const std::vector<uint8_t>& data,
                              const std::vector<OutgoingObject>& objects, size_t limit,
                              std::vector<uint8_t>* dataOut, std::vector<uint64_t>* offsetsOut);

}  // namespace binder_host::driver
