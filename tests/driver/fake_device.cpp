/*
 * Plays the kernel's side of the binder protocol in memory, so that driver code can be tested
 * without a device. A test queues scripted returns, built with Returns and pointing at buffers
 * laid out by place(), and each writeRead() that asks for input consumes one of them. Commands
 * written by the code under test are kept as raw bytes, and transactions and replies are also
 * copied out with their data for later inspection. One mutex guards the script, the records and
 * the buffer memory, and is released while a script function runs.
 */
#include "fake_device.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/return_reader.h"

namespace driver_test {

using namespace binder_host::driver;

namespace {

constexpr size_t kMappingSize = 256 * 1024;

void append(std::vector<uint8_t>* out, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

namespace {

// Describes the vector's heap storage as the mapped region. The addresses stay valid because the
// vector is given its full size up front and moving the unique_ptr does not move the storage.
MappedRegion regionOf(const std::vector<uint8_t>& memory) {
  return {reinterpret_cast<uint64_t>(memory.data()), memory.size()};
}

}  // namespace

// Allocates the memory before delegating, because the base class needs its address and is
// constructed before the memory_ member exists.
FakeDevice::FakeDevice() : FakeDevice(std::make_unique<std::vector<uint8_t>>(kMappingSize)) {}

FakeDevice::FakeDevice(std::unique_ptr<std::vector<uint8_t>> memory)
    : DriverDevice(regionOf(*memory), "fake-binder"), memory_(std::move(memory)) {}

void FakeDevice::script(std::vector<uint8_t> returns) {
  script([returns] { return returns; });
}

// Each function supplies the returns for one read and runs only when that read happens, so it can
// build its bytes from what has been sent by then.
void FakeDevice::script(std::function<std::vector<uint8_t>()> make) {
  std::lock_guard<std::mutex> lock(mutex_);
  reads_.push_back(std::move(make));
}

// Lays out data and offsets in the fake mapping as the kernel would for an incoming transaction,
// both starting at multiples of 8. From used_ 0, 5 bytes of data and one offset put the data at 0
// and the offsets at 8, leaving used_ at 16. The caller fills in the remaining fields, such as
// target and code.
TransactionData FakeDevice::place(const std::vector<uint8_t>& data,
                                  const std::vector<uint64_t>& offsets) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ = (used_ + 7) & ~size_t{7};
  TransactionData tr{};
  tr.dataBuffer = reinterpret_cast<uint64_t>(memory_->data() + used_);
  tr.dataSize = data.size();
  if (!data.empty()) std::memcpy(memory_->data() + used_, data.data(), data.size());
  used_ = (used_ + data.size() + 7) & ~size_t{7};
  tr.offsetsBuffer = reinterpret_cast<uint64_t>(memory_->data() + used_);
  tr.offsetsSize = offsets.size() * sizeof(uint64_t);
  if (!offsets.empty()) std::memcpy(memory_->data() + used_, offsets.data(), tr.offsetsSize);
  used_ += tr.offsetsSize;
  return tr;
}

// Call with mutex_ held. The bytes go to written_ whole; the parse below stops at the first record
// that readReturn cannot take.
void FakeDevice::record(const uint8_t* commands, size_t size) const {
  append(&written_, commands, size);
  // Transactions and replies point at buffers that live only while they are written: copy them.
  size_t pos = 0;
  // The reader for returns also parses commands, since both are a 32-bit code followed by its
  // payload.
  Return r;
  while (readReturn(commands, size, &pos, &r) == ReadResult::kReturn) {
    if (r.code != kBcTransaction && r.code != kBcReply) continue;
    Sent sent;
    r.as(&sent.tr);
    const auto* data = reinterpret_cast<const uint8_t*>(sent.tr.dataBuffer);
    if (sent.tr.dataSize > 0) sent.data.assign(data, data + sent.tr.dataSize);
    // offsetsSize is in bytes: 16 means two offsets.
    sent.offsets.resize(sent.tr.offsetsSize / sizeof(uint64_t));
    if (!sent.offsets.empty()) {
      std::memcpy(sent.offsets.data(), reinterpret_cast<const void*>(sent.tr.offsetsBuffer),
                  sent.tr.offsetsSize);
    }
    sent_.push_back(std::move(sent));
  }
}

std::vector<FakeDevice::Sent> FakeDevice::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

// Handles the write half before the read half, as the kernel does. If 8 of 24 bytes are already
// consumed, only the last 16 are recorded, and marking them consumed keeps a repeated call from
// recording them twice.
int FakeDevice::writeRead(WriteRead* wr) const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wr->writeSize > wr->writeConsumed) {
    record(reinterpret_cast<const uint8_t*>(wr->writeBuffer) + wr->writeConsumed,
           wr->writeSize - wr->writeConsumed);
    wr->writeConsumed = wr->writeSize;
  }
  if (wr->readSize == 0) return 0;
  // An exhausted script fails the read instead of blocking, so a loop that runs past its script
  // gets an error back.
  if (reads_.empty()) return -ECONNREFUSED;
  // Taken off the queue before the lock is released, so two threads reading at once cannot play
  // the same entry.
  std::function<std::vector<uint8_t>()> make = std::move(reads_.front());
  reads_.pop_front();
  lock.unlock();  // the script may ask what was sent
  std::vector<uint8_t> next = make();
  lock.lock();
  // Returns that do not fit the caller's read buffer are cut off there; the rest is not kept for
  // the next read.
  size_t size = std::min<size_t>(next.size(), wr->readSize);
  if (size > 0) std::memcpy(reinterpret_cast<uint8_t*>(wr->readBuffer), next.data(), size);
  wr->readConsumed = size;
  return 0;
}

// Records commands without using up a scripted read.
int FakeDevice::writeOnly(const uint8_t* commands, size_t size) const {
  std::lock_guard<std::mutex> lock(mutex_);
  record(commands, size);
  return 0;
}

// The number is recorded in either case; while holdClosed_ is set the descriptor itself stays
// open, so its number cannot be reused.
void FakeDevice::closeReceived(int fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_.push_back(fd);
  if (!holdClosed_) close(fd);
}

std::vector<int> FakeDevice::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void FakeDevice::holdClosed(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdClosed_ = hold;
}

std::vector<uint8_t> FakeDevice::written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

std::string commandName(uint32_t code) {
  switch (code) {
    case kBcTransaction:
      return "BC_TRANSACTION";
    case kBcReply:
      return "BC_REPLY";
    case kBcFreeBuffer:
      return "BC_FREE_BUFFER";
    case kBcIncRefs:
      return "BC_INCREFS";
    case kBcAcquire:
      return "BC_ACQUIRE";
    case kBcRelease:
      return "BC_RELEASE";
    case kBcDecRefs:
      return "BC_DECREFS";
    case kBcIncRefsDone:
      return "BC_INCREFS_DONE";
    case kBcAcquireDone:
      return "BC_ACQUIRE_DONE";
    case kBcRegisterLooper:
      return "BC_REGISTER_LOOPER";
    case kBcEnterLooper:
      return "BC_ENTER_LOOPER";
    case kBcExitLooper:
      return "BC_EXIT_LOOPER";
    case kBcRequestDeathNotification:
      return "BC_REQUEST_DEATH_NOTIFICATION";
    case kBcClearDeathNotification:
      return "BC_CLEAR_DEATH_NOTIFICATION";
    case kBcDeadBinderDone:
      return "BC_DEAD_BINDER_DONE";
    default:
      return "BC_?";
  }
}

// Works on the copy from written(), which takes the lock itself; holding mutex_ here as well would
// deadlock.
std::vector<std::string> FakeDevice::commands() const {
  std::vector<uint8_t> bytes = written();
  std::vector<std::string> out;
  size_t pos = 0;
  Return r;
  while (readReturn(bytes.data(), bytes.size(), &pos, &r) == ReadResult::kReturn) {
    out.push_back(commandName(r.code));
  }
  return out;
}

Returns& Returns::code(uint32_t code) {
  append(&bytes_, &code, sizeof(code));
  return *this;
}

// The parameter hides the method of the same name, hence this->code.
Returns& Returns::transaction(uint32_t code, const TransactionData& tr) {
  this->code(code);
  append(&bytes_, &tr, sizeof(tr));
  return *this;
}

Returns& Returns::ptrCookie(uint32_t code, uint64_t ptr, uint64_t cookie) {
  this->code(code);
  PtrCookie pc{ptr, cookie};
  append(&bytes_, &pc, sizeof(pc));
  return *this;
}

Returns& Returns::cookie(uint32_t code, uint64_t cookie) {
  this->code(code);
  append(&bytes_, &cookie, sizeof(cookie));
  return *this;
}

// Appends bytes as they are, with no code in front, which allows truncated or malformed streams.
Returns& Returns::raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace driver_test
