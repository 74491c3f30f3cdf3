// Seeds of the driver transport's targets: streams of returns and received transaction buffers,
// as the tests' stand-in kernel hands them over.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver_protocol.h"
#include "fuzz_input.h"
#include "input_layouts.h"
#include "seed_writer.h"

namespace seeds {
namespace {

using fuzz::ByteWriter;

namespace dp = binder_host::driver;
using fuzz::BufferDelivery;
using fuzz::DriverReturn;
using fuzz::ObjectPatch;
using fuzz::OffsetPick;

// driver_returns: the picks of its tables.
enum PlainPick : uint8_t {
  // The values are indexes into kPlainCodes of the returns fuzzer, so this list has to keep the
  // order of that table. Moving a name here would make the seeds pick another code.
  kNoop,
  kOk,
  kComplete,
  kDeadReply,
  kFailedReply,
  kFrozenReply,
  kSpamSuspect,
  kPendingFrozen,
  kError,
  kClearDone
};
// These values, and those of TransactionPick below, index kNodeCodes and kTransactionCodes of the
// returns fuzzer, in the same order.
enum NodePick : uint8_t { kIncRefs, kAcquire, kRelease, kDecRefs };
enum TransactionPick : uint8_t { kTransaction, kTransactionSecCtx, kReply };

void ret(ByteWriter& out, DriverReturn kind) {
  out.u8(static_cast<uint8_t>(kind));
}

// Two picks carry more input: kError four bytes, kClearDone one byte that the fuzzer widens to an
// eight-byte cookie. Without them the fuzzer would take the next record's bytes as payload.
void plain(ByteWriter& out, PlainPick pick) {
  ret(out, DriverReturn::kPlain);
  out.u8(pick);
  if (pick == kError) out.i32(-22);
  if (pick == kClearDone) out.u8(1);
}

// The node is an index, not a key. DriverStage::node resolves it when the read is served, since
// the nodes have not been sent yet when the input is parsed.
void nodeRef(ByteWriter& out, NodePick pick, uint8_t node) {
  ret(out, DriverReturn::kNodeRef);
  out.u8(pick);
  out.u8(node);
}

// Writes the fields in the order readRecord takes them. The fuzzer caps the data at 1024 bytes and
// takes the offset count modulo 8, so more than 1024 bytes or 7 offsets would put the rest of the
// seed out of step.
void transactionReturn(ByteWriter& out, TransactionPick pick, uint8_t node, uint32_t code,
                       uint8_t flags, const std::vector<uint8_t>& data,
                       const std::vector<uint16_t>& offsets) {
  ret(out, DriverReturn::kTransaction);
  out.u8(pick);
  out.u8(node);
  out.u32(code);
  out.u8(flags);
  out.u16(1234);  // sender pid
  out.u16(1000);  // sender uid
  out.u16(static_cast<uint16_t>(data.size()));
  out.bytes(data);
  out.u8(static_cast<uint8_t>(offsets.size()));
  for (uint16_t offset : offsets) out.u16(offset);
}

std::vector<uint8_t> flatBytes(uint32_t type, uint64_t value) {
  dp::FlatObject flat{type, 0, value, 0};
  std::vector<uint8_t> out(sizeof(flat));
  std::memcpy(out.data(), &flat, sizeof(flat));
  return out;
}

std::vector<uint8_t> int32Bytes(int32_t value) {
  std::vector<uint8_t> out(sizeof(value));
  std::memcpy(out.data(), &value, sizeof(value));
  return out;
}

// u8 setup (nodes, one-way, handle) and the scratch bytes.
ByteWriter returnsSeed(uint8_t nodes, bool oneway, const std::vector<uint8_t>& scratch = {}) {
  ByteWriter out;
  // Bits 0-1 hold the nodes, so they must be at most 3; bit 2 is one-way and bits 3-5 hold handle
  // 1. Two nodes and a two-way call give 2 | 8 = 10, which the fuzzer splits back into 10 & 3 = 2
  // and 10 >> 3 = 1.
  out.u8(static_cast<uint8_t>(nodes | (oneway ? 4 : 0) | (1 << 3)));
  out.u16(static_cast<uint16_t>(scratch.size()));
  out.bytes(scratch);
  return out;
}

void driverReturnsSeeds() {
  {
    ByteWriter out = returnsSeed(0, false);
    plain(out, kNoop);
    plain(out, kComplete);
    ret(out, DriverReturn::kEndRead);
    transactionReturn(out, kReply, 0, 0, 0, int32Bytes(7), {});
    writeSeed("driver_returns", "two_way_call", out);
  }
  {
    ByteWriter out = returnsSeed(2, false);
    for (uint8_t node = 0; node < 2; ++node) {
      nodeRef(out, kIncRefs, node);
      nodeRef(out, kAcquire, node);
    }
    plain(out, kComplete);
    ret(out, DriverReturn::kEndRead);
    // The process is still waiting for its own reply here, so it has to serve a nested call to
    // node 0. Its answer is a transaction too and gets a completion in the next read.
    transactionReturn(out, kTransaction, 0, 1, 0, int32Bytes(41), {});
    ret(out, DriverReturn::kEndRead);
    plain(out, kComplete);  // of the answer
    ret(out, DriverReturn::kEndRead);
    transactionReturn(out, kReply, 0, 0, 0, {}, {});
    ret(out, DriverReturn::kEndRead);
    // Scripted after the reply, so if the first call does not ask for this read, the calls made by
    // DriverStage::finish do.
    nodeRef(out, kRelease, 0);
    nodeRef(out, kDecRefs, 0);
    transactionReturn(out, kTransactionSecCtx, 1, 2, dp::kTfOneWay, int32Bytes(3), {});
    writeSeed("driver_returns", "nodes_referenced_and_called", out);
  }
  {
    ByteWriter out = returnsSeed(0, false);
    transactionReturn(out, kReply, 0, 0, 0,
                      [] {
                        std::vector<uint8_t> data = flatBytes(dp::kTypeHandle, 3);
                        // The zero is a placeholder: DriverStage::place puts a freshly opened
                        // descriptor in this entry, which starts at offset 24, right after the
                        // handle.
                        std::vector<uint8_t> fd = flatBytes(dp::kTypeFd, 0);
                        data.insert(data.end(), fd.begin(), fd.end());
                        return data;
                      }(),
                      {0, 24});
    ret(out, DriverReturn::kEndRead);
    // The death notice and the clear-done return below both carry cookie 1.
    ret(out, DriverReturn::kDeadBinder);
    out.u8(1);
    plain(out, kClearDone);
    writeSeed("driver_returns", "reply_with_handle_then_its_death", out);
  }
  {
    ByteWriter out = returnsSeed(1, false);
    ret(out, DriverReturn::kUnknown);
    out.u32(0x80107215);  // a 16-byte return of a newer driver
    // The fuzzer reads as many bytes as the code announces, here 0x10 in its upper half, so the
    // filler must be exactly that long.
    out.bytes(std::vector<uint8_t>(16, 0xab));
    plain(out, kOk);
    // Two bytes are less than a four-byte code. A torn return ends its read by itself, so no
    // kEndRead follows.
    ret(out, DriverReturn::kTorn);
    out.u8(2);
    out.bytes({0x0c, 0x72});
    for (PlainPick pick : {kError, kDeadReply, kFailedReply, kFrozenReply}) {
      plain(out, pick);
      ret(out, DriverReturn::kEndRead);
    }
    writeSeed("driver_returns", "unknown_torn_and_failures", out);
  }
  {
    ByteWriter out = returnsSeed(0, true, std::vector<uint8_t>(64, 0x11));
    plain(out, kSpamSuspect);
    ret(out, DriverReturn::kEndRead);
    plain(out, kPendingFrozen);
    ret(out, DriverReturn::kEndRead);
    // Each address starts with a selector: 0 is an offset into the scratch bytes, 1 a full 64-bit
    // address, 2 null. Here the data covers bytes 8 to 40 of the 64, while the offsets cover 60 to
    // 76.
    ret(out, DriverReturn::kRawTransaction);
    out.u8(kReply);
    out.u8(0);
    out.u8(0);  // data in the scratch bytes
    out.u16(8);
    out.u32(32);
    out.u8(0);  // offsets in the scratch bytes, past their end
    out.u16(60);
    out.u32(16);
    out.u32(0);
    ret(out, DriverReturn::kRawTransaction);
    out.u8(kTransaction);
    out.u8(0);
    out.u8(1);  // data anywhere
    // The high half comes first, so the address is 0x100000000000. Were it inside the mapping,
    // rawAddress would fold it into the scratch bytes.
    out.u32(0x1000);
    out.u32(0);
    out.u32(16);
    out.u8(2);
    out.u32(0);
    out.u32(5);
    writeSeed("driver_returns", "oneway_and_raw_buffers", out);
  }
}

// One entry of the offset table: where it points (`where`: the delta or the raw offset) and what
// is written there (`what`: the handle, the node or the type pick).
void bufferEntry(ByteWriter& out, OffsetPick pick, uint32_t where, ObjectPatch patch,
                 uint8_t what = 0) {
  // Writes just the fields that readEntries takes for the two picks; an extra or absent byte would
  // shift the entries after it. A delta is read back as a signed byte, so it ranges from -128 to
  // 127. For kOtherType, `what` must be below 4, because a larger pick makes the fuzzer read a
  // further u32 that is not written here.
  out.u8(static_cast<uint8_t>(pick));
  if (pick == OffsetPick::kDelta) out.u8(static_cast<uint8_t>(where));
  if (pick == OffsetPick::kRaw) {
    out.u32(0);
    out.u32(where);
  }
  out.u8(static_cast<uint8_t>(patch));
  if (patch == ObjectPatch::kHandle || patch == ObjectPatch::kNode ||
      patch == ObjectPatch::kOtherType) {
    out.u8(what);
  }
}

// The caller must follow this with exactly `entries` calls of bufferEntry, at most 15. The data is
// zeroed and limited to 2048 bytes by the fuzzer; the objects are patched into it when the entries
// are read.
ByteWriter buffersSeed(BufferDelivery delivery, uint8_t target, uint8_t nodes, uint32_t code,
                       uint8_t flags, size_t dataSize, uint8_t entries) {
  ByteWriter out;
  out.u8(static_cast<uint8_t>(delivery));
  out.u8(target);
  out.u8(nodes);
  out.u32(code);
  out.u8(flags);
  out.u16(static_cast<uint16_t>(dataSize));
  out.bytes(std::vector<uint8_t>(dataSize, 0));
  out.u8(entries);
  return out;
}

void driverBuffersSeeds() {
  {
    // The objects land at 8, 32, 56 and 80 and end at 104. The first 8 bytes leave room for the
    // header that readObjects steps back over to read the descriptor, the last 4 for the stability
    // word after the null binder.
    ByteWriter out = buffersSeed(BufferDelivery::kReply, 0, 1, 0, 0, 8 + 4 * 24 + 4, 4);
    bufferEntry(out, OffsetPick::kDelta, 8, ObjectPatch::kFd);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kHandle, 2);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kNode, 0);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kNullBinder);
    writeSeed("driver_buffers", "reply_with_every_object", out);
  }
  {
    // The call goes to node 0 while its second object names node 1, so the process receives one of
    // its own nodes back.
    ByteWriter out = buffersSeed(BufferDelivery::kIncoming, 0, 2, 1, 0, 2 * 24, 2);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kNode, 1);
    writeSeed("driver_buffers", "incoming_to_a_node", out);
  }
  {
    // The flags stay 0, as the fuzzer sets kTfOneWay from the delivery kind.
    ByteWriter out = buffersSeed(BufferDelivery::kIncomingOneway, 0, 1, 2, 0, 24, 1);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kHandle, 5);
    writeSeed("driver_buffers", "oneway_incoming", out);
  }
  {
    // Spelled out because buffersSeed can write nothing but zeros as data. The reply is one int32
    // of -1, which the fuzzer expects as the result of the call.
    ByteWriter out;
    out.u8(static_cast<uint8_t>(BufferDelivery::kStatusReply));
    out.u8(0);
    out.u8(0);
    out.u32(0);
    out.u8(0);
    out.u16(4);
    out.i32(-1);
    out.u8(0);
    writeSeed("driver_buffers", "status_reply", out);
  }
  {
    ByteWriter out = buffersSeed(BufferDelivery::kReply, 0, 0, 0, 0, 3 * 24, 3);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    // The previous entry is at 0, so this one lands at 8, below the 24 where the first object
    // ends. The reader refuses the table, and DriverStage::place stops here too: the third entry,
    // at 32, gets no open descriptor.
    bufferEntry(out, OffsetPick::kDelta, 8, ObjectPatch::kFd);  // overlaps the first
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    writeSeed("driver_buffers", "overlapping_descriptors", out);
  }
  {
    ByteWriter out = buffersSeed(BufferDelivery::kReply, 0, 0, 0, 0, 2 * 24, 3);
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kFd);
    // 26 leaves a remainder of 2 when divided by 4, so the table is refused here, after one
    // descriptor has been installed for the first entry.
    bufferEntry(out, OffsetPick::kRaw, 26, ObjectPatch::kKeep);  // unaligned
    bufferEntry(out, OffsetPick::kNext, 0, ObjectPatch::kOtherType, 0);
    writeSeed("driver_buffers", "unaligned_and_refused_types", out);
  }
}

}  // namespace

void writeDriverSeeds() {
  driverReturnsSeeds();
  driverBuffersSeeds();
}

}  // namespace seeds
