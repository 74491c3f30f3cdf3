// The memory a peer writes the data of this side's large incoming frames into.
//
// Each side of a session makes one: a memfd of kRegionSize bytes, sealed so that nobody can
// shrink or grow it (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), mapped read-only here and handed
// to the peer in the handshake. The peer maps it writable (see SendRegion), copies a large
// frame's data into a place of its choosing and names offset and length in the frame on the
// socket; this side's parcel then reads the data where it lies, so the sender's copy is the only
// one between the two processes. The peer can still change the bytes at any moment: whoever
// reads them takes each element out once into its own memory before checking it, and nothing
// that the transport checks (sizes, the object table, descriptors) is ever taken from here.
//
// Ownership: shared by the session and every parcel that still reads from the region; the last
// one unmaps it. Threads: immutable after create(); any thread may call at() and size().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "socket/return_ring.h"
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {

// The bytes of one receive region: 1 MiB less 8 KiB, the receive space the kernel driver gives a
// process (a frame of up to 1 MiB that does not fit travels on the socket instead).
constexpr size_t kRegionSize = 1048576 - 8192;
// Of which the places for frames' data; the rest is the return area (return_ring.h).
constexpr size_t kRegionDataSize = kRegionSize - kReturnAreaSize;

class ReceiveRegion {
 public:
  // A new sealed, mapped region; null (errno set) when the memfd or the mapping cannot be made.
  // The descriptor stays open until closeFd(), for sending it to the peer.
  static std::shared_ptr<ReceiveRegion> create();

  ~ReceiveRegion();
  ReceiveRegion(const ReceiveRegion&) = delete;
  ReceiveRegion& operator=(const ReceiveRegion&) = delete;

  // The memfd, or -1 after closeFd(). Only the creating thread uses it, before sharing the region.
  int fd() const { return fd_; }
  // Closes the memfd; the mapping stays.
  void closeFd();

  size_t size() const { return size_; }

  // The `length` bytes at `offset`, or null unless they lie wholly inside the region's places
  // for data (before the return area).
  const uint8_t* at(uint64_t offset, uint64_t length) const;
  // The return area, where the peer writes which places of its region came back.
  const uint8_t* returnArea() const { return base_ + size_ - kReturnAreaSize; }

  // Tag for make_shared.
  struct Private {};
  ReceiveRegion(Private, int fd, const uint8_t* base, size_t size);

 private:
  int fd_;
  const uint8_t* const base_;
  const size_t size_;
};

}  // namespace socket_transport
}  // namespace binder_host
