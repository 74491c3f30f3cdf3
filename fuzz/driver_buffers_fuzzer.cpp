// The received transaction buffers of the driver transport: arbitrary data with an arbitrary
// offset table (entries in order, overlapping, unaligned, past the end; objects of every type,
// descriptors the stand-in kernel installed, handles, nodes of this process and of nobody),
// checked by the buffer reader and then handed over by the stand-in for the kernel as the reply
// of a call, as a reply flagged as a status code, or as a transaction to a node.
//
// Input: u8 delivery (BufferDelivery in input_layouts.h), u8 node (for incoming transactions),
// u8 nodes sent by the first call (0-3), u32 code, u8 flags, u16 length + data, u8 entry count
// (0-15), each entry an OffsetPick with its fields and an ObjectPatch with its fields.
//
// Oracles: the reader accepts a buffer exactly when every entry is aligned, inside the data,
// after the previous object and of a type this process takes, and then yields those objects;
// the descriptors it finds in any buffer are exactly those the kernel installed; a reply is
// taken exactly when the reader accepts it and every node it names is one of ours (a status
// reply: exactly when it is one int32 of at most 0), and its data is then the buffer's; plus
// those of DriverStage::finish and the baseline (buffers freed once, incoming calls answered
// once, handles released, nothing left alive).
#include <android/binder_auto_utils.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/transaction_buffer.h"
#include "driver_stage.h"
#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"
#include "seam/parcel_internal.h"

namespace {

using namespace binder_host::driver;
using fuzz::BufferDelivery;
using fuzz::fail;
using fuzz::ObjectPatch;
using fuzz::OffsetPick;
using fuzz::ReturnWriter;

constexpr size_t kMaxData = 2048;
constexpr size_t kMaxEntries = 16;
constexpr std::array<uint32_t, 4> kRefusedTypes = {kTypeWeakBinder, kTypeWeakHandle, kTypeFdArray,
                                                   kTypePtr};

bool fitsAt(size_t size, uint64_t offset) {
  return offset <= size && size - offset >= sizeof(FlatObject);
}

FlatObject flatAt(const uint8_t* data, uint64_t offset) {
  FlatObject flat{};
  std::memcpy(&flat, data + offset, sizeof(flat));
  return flat;
}

// The offset table and the objects written at its entries.
std::vector<uint64_t> readEntries(fuzz::ByteReader& in, const fuzz::DriverStage& stage,
                                  std::vector<uint8_t>* data) {
  std::vector<uint64_t> offsets(in.u8() % kMaxEntries);
  uint64_t previous = 0;
  uint64_t nextFree = 0;
  for (uint64_t& offset : offsets) {
    switch (static_cast<OffsetPick>(in.u8() % static_cast<uint8_t>(OffsetPick::kCount))) {
      case OffsetPick::kNext:
        offset = (nextFree + 3) & ~uint64_t{3};
        break;
      case OffsetPick::kDelta:
        offset = previous + static_cast<int8_t>(in.u8());
        break;
      default:
        offset = static_cast<uint64_t>(in.u32()) << 32 | in.u32();
        break;
    }
    previous = offset;
    nextFree = offset + sizeof(FlatObject);
    FlatObject flat{};
    bool write = true;
    switch (static_cast<ObjectPatch>(in.u8() % static_cast<uint8_t>(ObjectPatch::kCount))) {
      case ObjectPatch::kKeep:
        write = false;
        break;
      case ObjectPatch::kFd:
        flat = {kTypeFd, 0, 0, 0};
        break;
      case ObjectPatch::kHandle:
        flat = {kTypeHandle, kFlatAcceptsFds, in.u8(), 0};
        break;
      case ObjectPatch::kNode: {
        NodeKey key = stage.node(in.u8());
        flat = {kTypeBinder, kLocalNodeFlags, key.ptr, key.cookie};
        break;
      }
      case ObjectPatch::kNullBinder:
        flat = {kTypeBinder, kLocalNodeFlags, 0, 0};
        break;
      default: {
        uint8_t pick = in.u8();
        flat.type = pick < kRefusedTypes.size() ? kRefusedTypes[pick] : in.u32();
        break;
      }
    }
    if (write && fitsAt(data->size(), offset)) {
      std::memcpy(data->data() + offset, &flat, sizeof(flat));
    }
  }
  return offsets;
}

bool takenType(uint32_t type) {
  return type == kTypeBinder || type == kTypeHandle || type == kTypeFd;
}

// What the reader must make of the buffer, worked out apart from it.
struct Expected {
  bool accepted = true;
  std::vector<std::pair<uint64_t, FlatObject>> objects;
  bool nodesKnown = true;  // every BINDER object is null or one of this process's nodes
};

Expected expect(const ReceivedBuffer& buffer, const fuzz::DriverStage& stage, size_t nodes) {
  Expected e;
  uint64_t nextFree = 0;
  for (size_t i = 0; i < buffer.offsetCount; ++i) {
    uint64_t offset = 0;
    std::memcpy(&offset, buffer.offsets + i * sizeof(offset), sizeof(offset));
    if (offset % 4 != 0 || offset < nextFree || !fitsAt(buffer.dataSize, offset)) {
      e.accepted = false;
      break;
    }
    FlatObject flat = flatAt(buffer.data, offset);
    if (!takenType(flat.type)) {
      e.accepted = false;
      break;
    }
    nextFree = offset + sizeof(FlatObject);
    e.objects.emplace_back(offset, flat);
    if (flat.type == kTypeBinder && flat.value != 0) {
      bool known = false;
      for (size_t n = 0; n < nodes; ++n) {
        NodeKey key = stage.node(n);
        known = known || (key.ptr == flat.value && key.cookie == flat.cookie);
      }
      e.nodesKnown = e.nodesKnown && known;
    }
  }
  if (!e.accepted) e.objects.clear();
  return e;
}

void checkReader(const ReceivedBuffer& buffer, const Expected& e, const std::vector<int>& fds) {
  std::vector<ReceivedObject> objects;
  bool accepted = decodeObjects(buffer, &objects) == STATUS_OK;
  if (accepted != e.accepted) fail("the reader's verdict on an offset table is wrong");
  if (accepted) {
    if (objects.size() != e.objects.size()) fail("the reader yields other objects");
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i].offset != e.objects[i].first ||
          std::memcmp(&objects[i].flat, &e.objects[i].second, sizeof(FlatObject)) != 0) {
        fail("the reader yields other objects");
      }
    }
  }
  if (descriptorsIn(buffer) != fds) fail("the descriptors found are not those installed");
}

// Reads every object of an accepted reply through the parcel, as a caller would; whether a read
// succeeds depends on the bytes around the object (a descriptor is written after an 8-byte
// header, a binder is followed by its stability word), so only what it hands out is checked.
void readObjects(AParcel* reply, const Expected& e) {
  for (const auto& [offset, flat] : e.objects) {
    if (flat.type == kTypeFd) {
      if (offset < 8 || AParcel_setDataPosition(reply, static_cast<int32_t>(offset - 8)) != 0) {
        continue;
      }
      int fd = -1;
      if (AParcel_readParcelFileDescriptor(reply, &fd) == STATUS_OK && fd >= 0) {
        if (fd == static_cast<int32_t>(static_cast<uint32_t>(flat.value))) {
          fail("a descriptor read is not the caller's own copy");
        }
        close(fd);
      }
    } else if (AParcel_setDataPosition(reply, static_cast<int32_t>(offset)) == STATUS_OK) {
      AIBinder* binder = nullptr;
      if (AParcel_readStrongBinder(reply, &binder) == STATUS_OK) AIBinder_decStrong(binder);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  {
    auto delivery =
        static_cast<BufferDelivery>(in.u8() % static_cast<uint8_t>(BufferDelivery::kCount));
    uint8_t target = in.u8();
    size_t nodes = in.u8() % 4;
    uint32_t code = in.u32();
    uint32_t flags = in.u8();
    fuzz::DriverStage stage(nodes);
    // The first call sends the nodes, and the driver takes a reference on each.
    stage.script([&stage, nodes](ReturnWriter& out) {
      for (size_t n = 0; n < nodes; ++n) out.ptrCookie(kBrAcquire, stage.node(n));
      out.code(kBrTransactionComplete);
    });
    stage.script(
        [&stage](ReturnWriter& out) { out.transaction(kBrReply, stage.device().place({}, {})); });
    ndk::ScopedAParcel reply(AParcel_create());
    if (stage.firstCall(0, false, reply.get()) != STATUS_OK) fail("the first call failed");

    std::vector<uint8_t> bytes = in.bytes(std::min<size_t>(in.u16(), kMaxData));
    std::vector<uint64_t> offsets = readEntries(in, stage, &bytes);
    std::vector<int> installed;
    TransactionData tr = stage.place(std::move(bytes), offsets, &installed);
    tr.code = code;
    tr.flags = flags;
    ReceivedBuffer buffer;
    if (locateReceived(tr, stage.region(), &buffer) != STATUS_OK) {
      fail("a buffer inside the mapping is refused");
    }
    Expected e = expect(buffer, stage, nodes);
    checkReader(buffer, e, installed);
    std::vector<uint8_t> placed(buffer.data, buffer.data + buffer.dataSize);

    bool incoming =
        delivery == BufferDelivery::kIncoming || delivery == BufferDelivery::kIncomingOneway;
    if (incoming) {
      NodeKey key = stage.node(target);
      tr.target = key.ptr;
      tr.cookie = key.cookie;
      if (delivery == BufferDelivery::kIncomingOneway) {
        tr.flags |= kTfOneWay;
      } else {
        tr.flags &= ~kTfOneWay;
      }
      stage.script([tr](ReturnWriter& out) {
        out.code(kBrTransactionComplete);
        out.transaction(kBrTransaction, tr);
      });
      if ((tr.flags & kTfOneWay) == 0) {
        stage.script([](ReturnWriter& out) { out.code(kBrTransactionComplete); });
      }
      stage.script(
          [&stage](ReturnWriter& out) { out.transaction(kBrReply, stage.device().place({}, {})); });
      stage.call(2, reply.get());
    } else {
      if (delivery == BufferDelivery::kStatusReply) {
        tr.flags |= kTfStatusCode;
      } else {
        tr.flags &= ~kTfStatusCode;
      }
      stage.script([tr](ReturnWriter& out) {
        out.code(kBrTransactionComplete);
        out.transaction(kBrReply, tr);
      });
      binder_status_t status = stage.call(2, reply.get());
      binder_status_t expected = STATUS_FAILED_TRANSACTION;
      if (delivery == BufferDelivery::kStatusReply) {
        int32_t word = 0;
        if (placed.size() == sizeof(word)) std::memcpy(&word, placed.data(), sizeof(word));
        if (placed.size() == sizeof(word) && word <= 0) expected = word;
      } else if (e.accepted && e.nodesKnown) {
        expected = STATUS_OK;
      }
      if (status != expected) fail("a reply was taken or refused wrongly");
      if (status == STATUS_OK && delivery == BufferDelivery::kReply) {
        if (binder_host::parcelData(reply.get()) != placed) fail("a reply's data differs");
        readObjects(reply.get(), e);
      }
    }
    reply.set(nullptr);
    stage.finish();
  }
  baseline.expectUnchanged("driver_buffers");
  return 0;
}
