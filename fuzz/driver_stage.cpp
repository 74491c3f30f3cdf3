/*
 * Runs a real DriverProcess against a fake device whose reads are scripted, and checks that the
 * process settles all it was handed. A script runs when the process asks for a read; its
 * ReturnWriter then tallies the buffers, references and death notices that went out.
 * DriverStage::finish compares these tallies with the commands the process wrote. The first call
 * must come before any other, because node keys are looked up in the first transaction sent, and
 * finish comes last, once the other reads are scripted.
 */
#include "driver_stage.h"

#include <android/binder_auto_utils.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "driver/return_reader.h"
#include "fuzz_objects.h"

namespace fuzz {

using namespace binder_host::driver;

namespace {

constexpr int32_t kNoDescriptor = -1;

// Codes that arbitrary input may not send through ReturnWriter::code. Those for buffers,
// references and deaths have methods of their own, which keep the tallies; sent uncounted, they
// would make the checks in DriverStage::finish fail for a correct process.
bool namesBufferOrReference(uint32_t code) {
  switch (code) {
    case kBrTransaction:
    case kBrTransactionSecCtx:
    case kBrReply:
    case kBrIncRefs:
    case kBrAcquire:
    case kBrRelease:
    case kBrDecRefs:
    case kBrDeadBinder:
    case kBrSpawnLooper:
      return true;
    default:
      return false;
  }
}

FlatObject flatAt(const std::vector<uint8_t>& data, uint64_t offset) {
  FlatObject flat{};
  std::memcpy(&flat, data.data() + offset, sizeof(flat));
  return flat;
}

bool fitsAt(const std::vector<uint8_t>& data, uint64_t offset) {
  // The size is compared first so that the subtraction cannot wrap; offset + 24 could, for an
  // offset near the top of the 64-bit range. With 48 bytes, offset 24 fits and 25 does not.
  return offset <= data.size() && data.size() - offset >= sizeof(FlatObject);
}

void setDescriptor(std::vector<uint8_t>* data, uint64_t offset, int32_t fd) {
  // Touches four bytes of the eight-byte value and leaves the others as they were. The caller must
  // have checked fitsAt.
  std::memcpy(data->data() + offset + offsetof(FlatObject, value), &fd, sizeof(fd));
}

// The commands the process wrote, by code, with their payloads.
std::multimap<uint32_t, std::vector<uint8_t>> commandsWritten(const driver_test::FakeDevice& dev) {
  std::vector<uint8_t> bytes = dev.written();
  std::multimap<uint32_t, std::vector<uint8_t>> out;
  size_t pos = 0;
  Return r;
  // Commands are framed like returns, a code that announces its payload size, so the return reader
  // can split them. The payload points into `bytes` and is therefore copied.
  while (readReturn(bytes.data(), bytes.size(), &pos, &r) == ReadResult::kReturn) {
    out.emplace(r.code, std::vector<uint8_t>(r.payload, r.payload + r.size));
  }
  return out;
}

template <typename T>
std::vector<T> payloadsOf(const std::multimap<uint32_t, std::vector<uint8_t>>& commands,
                          uint32_t code) {
  std::vector<T> out;
  auto range = commands.equal_range(code);
  for (auto it = range.first; it != range.second; ++it) {
    T value{};
    std::memcpy(&value, it->second.data(), std::min(sizeof(T), it->second.size()));
    out.push_back(value);
  }
  // Sorting makes the order of commands irrelevant but keeps duplicates, so a buffer freed twice
  // still differs from one freed once.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void ReturnWriter::code(uint32_t code, const std::vector<uint8_t>& payload) {
  if (namesBufferOrReference(code)) {
    if (fits(0)) returns_.code(kBrNoop);
    return;
  }
  std::vector<uint8_t> exact = payload;
  // Pads with zeros or cuts to the size the code announces, so the process finds the next code
  // where it expects it.
  exact.resize(payloadSize(code));
  if (!fits(exact.size())) return;
  returns_.code(code).raw(exact);
}

void ReturnWriter::ptrCookie(uint32_t code, const NodeKey& key) {
  if (!fits(sizeof(PtrCookie))) return;
  returns_.ptrCookie(code, key.ptr, key.cookie);
  // Counted after the write, so a return dropped for lack of room owes nothing. kBrRelease and
  // kBrDecRefs call for no acknowledgement.
  if (code == kBrIncRefs || code == kBrAcquire) ++stage_->acks_;
}

void ReturnWriter::deadBinder(uint64_t cookie) {
  if (!fits(sizeof(cookie))) return;
  returns_.cookie(kBrDeadBinder, cookie);
  ++stage_->deaths_;
}

void ReturnWriter::transaction(uint32_t code, const TransactionData& tr) {
  size_t payload = payloadSize(code);
  if (!fits(payload)) return;
  // The security-context form is longer than TransactionData; its extra bytes stay zero. The code
  // must be one of the transaction codes, or the copy would not fit.
  std::vector<uint8_t> bytes(payload, 0);
  std::memcpy(bytes.data(), &tr, sizeof(tr));
  returns_.code(code).raw(bytes);
  // An address handed over twice is listed twice and owes two frees.
  stage_->delivered_.push_back(tr.dataBuffer);
}

void ReturnWriter::torn(const std::vector<uint8_t>& bytes) {
  // Three bytes at most, since a fourth would complete a code.
  std::vector<uint8_t> tail(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 3));
  if (returns_.bytes().size() + tail.size() <= kReadSize) returns_.raw(tail);
}

DriverStage::DriverStage(size_t nodes) {
  auto device = std::make_unique<driver_test::FakeDevice>();
  // The process owns the device from here on, so this pointer is good only while process_ lives.
  device_ = device.get();
  process_ = DriverProcess::create(std::move(device));
  if (process_ == nullptr) fail("cannot make a driver process");
  for (size_t i = 0; i < nodes; ++i) nodes_.push_back(newFuzzObject());
}

DriverStage::~DriverStage() {
  // The process goes before the stage drops its own references to the nodes.
  process_.reset();
  for (AIBinder* node : nodes_) AIBinder_decStrong(node);
}

NodeKey DriverStage::node(size_t index) const {
  // firstCall writes the nodes in order, so entry i of the first transaction is node i. Before
  // that call, or past its last node, the key is made up: index 2 gives 0x5010 and 0x6010.
  std::vector<driver_test::FakeDevice::Sent> sent = device_->sent();
  if (!sent.empty() && index < sent[0].offsets.size()) {
    const driver_test::FakeDevice::Sent& first = sent[0];
    uint64_t offset = first.offsets[index];
    if (fitsAt(first.data, offset)) {
      FlatObject flat = flatAt(first.data, offset);
      if (flat.type == kTypeBinder) return {flat.value, flat.cookie};
    }
  }
  return {0x5000 + index * 8, 0x6000 + index * 8};
}

TransactionData DriverStage::place(std::vector<uint8_t> data, const std::vector<uint64_t>& offsets,
                                   std::vector<int>* installed) {
  // No FD entry keeps a number of the input's choosing...
  for (uint64_t offset : offsets) {
    if (fitsAt(data, offset) && flatAt(data, offset).type == kTypeFd) {
      // A number from the input might be a descriptor this process has open for something else,
      // and the receiver would close it.
      setDescriptor(&data, offset, kNoDescriptor);
    }
  }
  // ...and those of the entries the kernel would accept get descriptors of their own.
  uint64_t nextFree = 0;
  for (uint64_t offset : offsets) {
    // Stops instead of skipping: with entries at 0, 8 and 32, the one at 8 overlaps the first, so
    // the one at 32 keeps -1.
    if (offset % 4 != 0 || offset < nextFree || !fitsAt(data, offset)) break;
    nextFree = offset + sizeof(FlatObject);
    // Objects of other types still move nextFree, and descriptors after them are installed.
    if (flatAt(data, offset).type != kTypeFd) continue;
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open /dev/null");
    setDescriptor(&data, offset, fd);
    if (installed != nullptr) installed->push_back(fd);
  }
  return device_->place(data, offsets);
}

uint64_t DriverStage::placeScratch(std::vector<uint8_t> bytes) {
  // Wherever a reader starts, no four bytes spell the FD object type.
  for (size_t i = 0; i + sizeof(uint32_t) <= bytes.size(); ++i) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof(word));
    if (word == kTypeFd) bytes[i] ^= 1;
  }
  return device_->place(bytes, {}).dataBuffer;
}

void DriverStage::script(ReadScript read) {
  // Counted when queued, while served_ grows when the process reads; the difference is what finish
  // still has to drain.
  ++scripted_;
  device_->script([this, read = std::move(read)] {
    ++served_;
    ReturnWriter writer(this);
    read(writer);
    return writer.bytes();
  });
}

binder_status_t DriverStage::firstCall(uint32_t handle, bool oneway, AParcel* reply) {
  ndk::ScopedAParcel request(AParcel_create());
  for (AIBinder* node : nodes_) {
    if (AParcel_writeStrongBinder(request.get(), node) != STATUS_OK) fail("cannot write a node");
  }
  AParcel_reset(reply);
  return process_->transact(handle, FIRST_CALL_TRANSACTION, *request.get(), reply,
                            oneway ? FLAG_ONEWAY : 0);
}

binder_status_t DriverStage::call(uint32_t handle, AParcel* reply) {
  ndk::ScopedAParcel request(AParcel_create());
  AParcel_reset(reply);
  return process_->transact(handle, FIRST_CALL_TRANSACTION, *request.get(), reply, 0);
}

void DriverStage::finish() {
  // Every call reads at least once, unless returns of an earlier read are left to handle.
  ndk::ScopedAParcel reply(AParcel_create());
  // The status is ignored, since scripted returns may well fail these calls. The limit catches a
  // process that stops reading: with 3 scripted reads it is 4 * 3 + 8 = 20, which allows 21 calls.
  for (size_t calls = 0; served_ < scripted_; ++calls) {
    if (calls > 4 * scripted_ + 8) fail("scripted reads are never asked for");
    call(1, reply.get());
    AParcel_reset(reply.get());
  }
  // A last call meets an incoming transaction, before which a thread runs what it deferred, and
  // ends with every return read so far handled.
  bool drained = false;
  TransactionData incoming = device_->place({}, {});
  TransactionData last = device_->place({}, {});
  // Captures locals by reference, which holds because the loop below does not end before this
  // script has run.
  script([&](ReturnWriter& out) {
    drained = true;
    out.transaction(kBrTransaction, incoming);
    out.code(kBrTransactionComplete);
    out.transaction(kBrReply, last);
  });
  for (size_t calls = 0; !drained || served_ < scripted_; ++calls) {
    if (calls > 64) fail("the last call never read its returns");
    call(1, reply.get());
    AParcel_reset(reply.get());
  }
  // The reply may hold the last reference to a proxy, so it goes before the handles are counted.
  reply.set(nullptr);

  // Proxies go once their last reference does; a death notice may still hold one on a thread of
  // its own for a moment.
  for (int i = 0; process_->handles().handleCount() != 0; ++i) {
    // Gives up after roughly ten seconds.
    if (i > 10000) fail("a proxy outlived its input");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Taken after the proxies are gone, so that the releases they cause are among the commands.
  std::multimap<uint32_t, std::vector<uint8_t>> commands = commandsWritten(*device_);
  std::vector<uint64_t> delivered = delivered_;
  std::sort(delivered.begin(), delivered.end());
  if (payloadsOf<uint64_t>(commands, kBcFreeBuffer) != delivered) {
    fail("a buffer handed over was not freed exactly once");
  }
  // Compares totals, not which node was acknowledged.
  if (commands.count(kBcIncRefsDone) + commands.count(kBcAcquireDone) != acks_) {
    fail("a reference the driver took was not acknowledged exactly once");
  }
  if (commands.count(kBcDeadBinderDone) != deaths_) {
    fail("a death notice was not answered exactly once");
  }
  // Handles 2, 2 and 5 acquired need 2, 2 and 5 released, in any order.
  if (payloadsOf<uint32_t>(commands, kBcAcquire) != payloadsOf<uint32_t>(commands, kBcRelease)) {
    fail("a handle acquired was not released exactly once");
  }
}

}  // namespace fuzz
