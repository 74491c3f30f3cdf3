// The driver transport's command loop, fed arbitrary streams of returns (BR_* codes with their
// payloads, unknown codes of every announced size, reads cut in the middle of a code) by the
// stand-in for the kernel, while the process makes calls that send local binders as nodes.
//
// Input: u8 setup (bits 0-1: nodes sent by the first call, 0-3; bit 2: the first call is one-way;
// bits 3-5: the handle called), u16 length + scratch bytes (where raw buffers may point), then
// reads until the input ends (at most 32), each a list of returns (DriverReturn in
// input_layouts.h) that ends with kEndRead, kTorn or a return that no longer fits in the read.
//
// Oracles (DriverStage::finish and the baseline): no call hangs; every buffer handed over is freed
// exactly once; every reference the driver takes is acknowledged and every death notice answered;
// every two-way incoming transaction is answered once and no one-way one; every handle acquired is
// released; no descriptor, node or proxy of the input is left.
#include <android/binder_auto_utils.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver_stage.h"
#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"

namespace {

using namespace binder_host::driver;
using fuzz::DriverReturn;
using fuzz::ReturnWriter;

constexpr size_t kMaxReads = 32;
constexpr size_t kMaxData = 1024;

// One return, read from the input now and written when the process reads.
struct Record {
  DriverReturn kind = DriverReturn::kEndRead;
  uint32_t code = 0;
  uint8_t node = 0;
  uint64_t cookie = 0;
  std::vector<uint8_t> payload;
  TransactionData tr{};
};

constexpr std::array<uint32_t, 10> kPlainCodes = {kBrNoop,
                                                  kBrOk,
                                                  kBrTransactionComplete,
                                                  kBrDeadReply,
                                                  kBrFailedReply,
                                                  kBrFrozenReply,
                                                  kBrOnewaySpamSuspect,
                                                  kBrTransactionPendingFrozen,
                                                  kBrError,
                                                  kBrClearDeathNotificationDone};
constexpr std::array<uint32_t, 4> kNodeCodes = {kBrIncRefs, kBrAcquire, kBrRelease, kBrDecRefs};
constexpr std::array<uint32_t, 3> kTransactionCodes = {kBrTransaction, kBrTransactionSecCtx,
                                                       kBrReply};

std::vector<uint8_t> littleEndian(uint64_t value, size_t size) {
  std::vector<uint8_t> out(size);
  std::memcpy(out.data(), &value, size);
  return out;
}

// A buffer address of a raw transaction: in the scratch bytes, anywhere at all (but never in the
// mapping outside the scratch bytes, where descriptors are installed), or null.
uint64_t rawAddress(fuzz::ByteReader& in, const fuzz::DriverStage& stage, uint64_t scratch) {
  switch (in.u8() % 3) {
    case 0:
      return scratch + in.u16();
    case 1: {
      uint64_t address = static_cast<uint64_t>(in.u32()) << 32 | in.u32();
      const MappedRegion& region = stage.region();
      if (address >= region.base && address - region.base < region.size) {
        address = scratch + (address - region.base) % 4096;
      }
      return address;
    }
    default:
      return 0;
  }
}

Record readRecord(fuzz::ByteReader& in, fuzz::DriverStage& stage, uint64_t scratch) {
  Record r;
  r.kind = static_cast<DriverReturn>(in.u8() % static_cast<uint8_t>(DriverReturn::kCount));
  switch (r.kind) {
    case DriverReturn::kPlain:
      r.code = kPlainCodes[in.u8() % kPlainCodes.size()];
      if (r.code == kBrError) r.payload = littleEndian(in.u32(), 4);
      if (r.code == kBrClearDeathNotificationDone) r.payload = littleEndian(in.u8(), 8);
      break;
    case DriverReturn::kNodeRef:
      r.code = kNodeCodes[in.u8() % kNodeCodes.size()];
      r.node = in.u8();
      break;
    case DriverReturn::kDeadBinder:
      r.cookie = in.u8();
      break;
    case DriverReturn::kTransaction: {
      r.code = kTransactionCodes[in.u8() % kTransactionCodes.size()];
      r.node = in.u8();
      uint32_t code = in.u32();
      uint32_t flags = in.u8();
      int32_t pid = in.u16();
      uint32_t uid = in.u16();
      std::vector<uint8_t> data = in.bytes(std::min<size_t>(in.u16(), kMaxData));
      std::vector<uint64_t> offsets(in.u8() % 8);
      for (uint64_t& offset : offsets) offset = in.u16();
      r.tr = stage.place(std::move(data), offsets);
      r.tr.code = code;
      r.tr.flags = flags;
      r.tr.senderPid = pid;
      r.tr.senderEuid = uid;
      break;
    }
    case DriverReturn::kRawTransaction:
      r.code = kTransactionCodes[in.u8() % kTransactionCodes.size()];
      r.tr.flags = in.u8();
      r.tr.dataBuffer = rawAddress(in, stage, scratch);
      r.tr.dataSize = in.u32();
      r.tr.offsetsBuffer = rawAddress(in, stage, scratch);
      r.tr.offsetsSize = in.u32();
      r.tr.target = in.u32();
      break;
    case DriverReturn::kUnknown:
      r.code = in.u32();
      r.payload = in.bytes(payloadSize(r.code));
      break;
    case DriverReturn::kTorn:
      r.payload = in.bytes(in.u8() % 4);
      break;
    case DriverReturn::kEndRead:
    case DriverReturn::kCount:
      break;
  }
  return r;
}

void writeRecord(const Record& r, const fuzz::DriverStage& stage, ReturnWriter& out) {
  switch (r.kind) {
    case DriverReturn::kPlain:
    case DriverReturn::kUnknown:
      out.code(r.code, r.payload);
      break;
    case DriverReturn::kNodeRef:
      out.ptrCookie(r.code, stage.node(r.node));
      break;
    case DriverReturn::kDeadBinder:
      out.deadBinder(r.cookie);
      break;
    case DriverReturn::kTransaction: {
      TransactionData tr = r.tr;
      if (r.code != kBrReply) {
        NodeKey key = stage.node(r.node);
        tr.target = key.ptr;
        tr.cookie = key.cookie;
      }
      out.transaction(r.code, tr);
      break;
    }
    case DriverReturn::kRawTransaction:
      out.transaction(r.code, r.tr);
      break;
    case DriverReturn::kTorn:
      out.torn(r.payload);
      break;
    case DriverReturn::kEndRead:
    case DriverReturn::kCount:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  {
    uint8_t setup = in.u8();
    fuzz::DriverStage stage(setup & 3);
    uint64_t scratch = stage.placeScratch(in.bytes(std::min<size_t>(in.u16(), 4096)));
    for (size_t reads = 0; !in.empty() && reads < kMaxReads; ++reads) {
      std::vector<Record> records;
      size_t bytes = 0;
      while (!in.empty() && bytes < ReturnWriter::kReadSize) {
        Record r = readRecord(in, stage, scratch);
        if (r.kind == DriverReturn::kEndRead) break;
        bytes += 4 + (r.kind == DriverReturn::kTorn ? 0 : r.payload.size() + sizeof(r.tr));
        records.push_back(std::move(r));
        if (records.back().kind == DriverReturn::kTorn) break;
      }
      stage.script([records, &stage](ReturnWriter& out) {
        for (const Record& r : records) writeRecord(r, stage, out);
      });
    }
    ndk::ScopedAParcel reply(AParcel_create());
    stage.firstCall((setup >> 3) & 7, (setup & 4) != 0, reply.get());
    reply.set(nullptr);
    stage.finish();
  }
  baseline.expectUnchanged("driver_returns");
  return 0;
}
