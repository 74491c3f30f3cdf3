// The peer's receive region, mapped writable here: where this side puts the data of its large
// outgoing frames, and which of those places the peer still reads.
//
// The peer hands its region's memfd over in the handshake with the size it announces. Before the
// memfd is mapped, adopt() checks that it is sealed against shrinking (else the peer could
// truncate it under our writes and this process would die of SIGBUS), that it really is as large
// as announced, and that the announced size is within kRegionSize. A frame's data goes to a free
// place found by allocate(), before the region's return area. The peer hands each place back
// when the parcel reading it is gone: through the return area of this side's own region (read
// by allocate(), see return_ring.h), or, when it has none of ours, with a kRegionReturn frame
// (release()). A peer that keeps every place costs only itself: with no room left, frames travel
// on the socket as before. At most kMaxSlices places are held at a time.
//
// The other way round, giveBack() writes into the peer's return area which places of this side's
// region the peer may use again.
//
// Ownership: the session holds the region; a thread that writes into it holds it too, so ending
// the session does not unmap memory under a writer. Threads: every method may be called from any
// thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "socket/receive_region.h"
#include "socket/return_ring.h"
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {

class SendRegion {
 public:
  static constexpr size_t kMaxSlices = 64;
  // Places start at multiples of this.
  static constexpr size_t kAlignment = 64;

  // Maps the peer's memfd `fd` (borrowed; the caller closes it) of `announcedSize` bytes. Null
  // with a reason in *problem when the checks above fail or the mapping cannot be made.
  static std::shared_ptr<SendRegion> adopt(int fd, uint64_t announcedSize, const char** problem);

  ~SendRegion();
  SendRegion(const SendRegion&) = delete;
  SendRegion& operator=(const SendRegion&) = delete;

  // From now on allocate() learns of returned places from the return area of `own`, this side's
  // receive region. Call before the region is shared with other threads.
  void readReturnsFrom(std::shared_ptr<ReceiveRegion> own);

  // A free place for `length` (> 0) bytes: its offset in the region and where to write. False
  // when there is none, or when the peer broke the return area (then broken() is true and the
  // region hands out nothing more).
  bool allocate(size_t length, uint32_t* offset, uint8_t** at);
  // allocate() and copy `length` bytes there: the one copy of a shared frame.
  bool put(const uint8_t* bytes, size_t length, uint32_t* offset);
  // Frees the place at `offset`. False when no place starts there (the peer returned something
  // it never got, or returned it twice).
  bool release(uint32_t offset);
  bool broken() const;

  // Tells the peer that the place at `offset` of this side's region is free again.
  void giveBack(uint32_t offset) { returns_.push(offset); }

  size_t size() const { return size_; }
  // Places currently held by the peer.
  size_t slicesInUse() const;

  // Tag for make_shared.
  struct Private {};
  SendRegion(Private, uint8_t* base, size_t size);

 private:
  struct Slice {
    size_t offset;
    size_t length;
  };
  bool releaseLocked(uint32_t offset);

  uint8_t* const base_;
  const size_t size_;
  const size_t places_;  // bytes before the return area
  ReturnRingWriter returns_;
  std::shared_ptr<ReceiveRegion> own_;
  std::unique_ptr<ReturnRingReader> returned_;  // from own_'s return area, under mutex_
  mutable std::mutex mutex_;
  std::vector<Slice> slices_;  // sorted by offset, never overlapping
  bool broken_ = false;
};

}  // namespace socket_transport
}  // namespace binder_host
