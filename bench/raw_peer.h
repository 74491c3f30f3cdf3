// The physical limit our calls are measured against: two processes joined by a Unix socketpair,
// exchanging exactly the bytes of a call (and, for descriptor passing, one descriptor by
// SCM_RIGHTS), with no framing, no parcels and no dispatch.
//
// A RawPeer forks a child that answers every request of `request_bytes` with a reply of
// `reply_bytes` from a buffer it allocated before the fork. The child runs only system calls after
// the fork, so it is safe to fork from a process whose binder threads are running. It exits when
// the parent closes its end.
//
// Ownership: the RawPeer owns its end of the socketpair and the child; the destructor closes the
// socket and reaps the child. Threads: one RawPeer is used by one thread at a time; several
// RawPeers may run at once on different threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct RawShape {
  size_t request_bytes = 0;
  size_t reply_bytes = 0;
  // The request carries one descriptor; the child receives it and closes it before replying.
  bool pass_descriptor = false;
};

class RawPeer {
 public:
  explicit RawPeer(const RawShape& shape);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // False when the socketpair or the fork failed; roundTrip then fails too.
  bool ok() const { return socket_ >= 0 && child_ > 0; }

  // One request and its whole reply. `descriptor` is sent with the request when the shape passes
  // one (the caller keeps its own). False on any socket error.
  bool roundTrip(int descriptor = -1);

 private:
  RawShape shape_;
  int socket_ = -1;
  pid_t child_ = -1;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

}  // namespace bench
