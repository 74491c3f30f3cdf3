// Places of a receive region handed back through shared memory instead of a frame.
//
// The last kReturnAreaSize bytes of every region are its return area: the side that writes the
// region's frames (the peer of its owner) also writes there which places of *its own* region it no
// longer reads. So each side learns what came back by reading its own region, without a system
// call and without waking a thread of either side. The area holds a u32 count of entries ever
// written (at offset 0) and a ring of kReturnSlots u32 offsets (from offset 64); the writer fills
// the entry, then publishes the count with a release store.
//
// The reader trusts nothing of it: it reads the count once, refuses a count that runs more than
// kReturnSlots ahead of what it has read (entries were overwritten unread: a well-behaved writer
// never holds more than SendRegion::kMaxSlices places, fewer than the ring's slots), and reads
// each entry once. Offsets that name no place it handed out are for its caller to refuse.
//
// Threads: a writer may be used by any thread (it locks); a reader belongs to whoever holds the
// lock of the places it feeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace binder_host {
namespace socket_transport {

constexpr size_t kReturnAreaSize = 4096;
constexpr uint32_t kReturnSlots = 256;

class ReturnRingWriter {
 public:
  // `area`: the return area in the peer's region, mapped writable here.
  explicit ReturnRingWriter(uint8_t* area) : area_(area) {}
  void push(uint32_t offset);

 private:
  uint8_t* const area_;
  std::mutex mutex_;
  uint32_t written_ = 0;  // our own count; the shared one is never read back
};

class ReturnRingReader {
 public:
  // `area`: the return area of this side's region, mapped read-only.
  explicit ReturnRingReader(const uint8_t* area) : area_(area) {}
  // Calls `take(offset)` for every entry written since the last call, in order, until it returns
  // false. False when the count ran too far ahead or `take` refused an entry.
  template <typename Take>
  bool drain(Take take);

 private:
  uint32_t published() const;
  uint32_t entry(uint32_t index) const;

  const uint8_t* const area_;
  uint32_t read_ = 0;
};

template <typename Take>
bool ReturnRingReader::drain(Take take) {
  uint32_t count = published();
  if (count - read_ > kReturnSlots) return false;
  for (; read_ != count; ++read_) {
    if (!take(entry(read_))) return false;
  }
  return true;
}

}  // namespace socket_transport
}  // namespace binder_host
