// The physical limits our calls are measured against: exactly the bytes of a call exchanged over
// a Unix socketpair (and, for descriptor passing, one descriptor by SCM_RIGHTS), with no framing,
// no parcels and no dispatch; or, for the one-copy limit, the reply's bytes copied once into
// memory both processes map, plus a small ping-pong on the socket.
//
// The serving end runs in the bench service, on a thread of its own that the service starts for
// each RawPeer (see baseline_link.h), just as our transport serves each channel with a thread of
// the service: the raw exchange then has our thread placement and our wake-up path (one blocking
// recvmsg woken by the peer's sendmsg), and is a lower bound of our round trip, not a different
// kind of process.
//
// Ownership: the RawPeer owns its end of the socketpair (and the shared memory of the one-copy
// form); the service's thread ends when the RawPeer closes it. Threads: one RawPeer is used by
// one thread at a time; several RawPeers may run at once on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct RawShape {
  size_t request_bytes = 0;
  size_t reply_bytes = 0;
  // The request carries one descriptor; the server receives it and closes it before replying.
  bool pass_descriptor = false;
  // One-copy form when non-zero: per round trip the server copies this many bytes into memory
  // both processes map before it sends its reply_bytes on the socket.
  size_t shared_bytes = 0;
  // The CPU the serving thread pins itself to, or -1.
  int server_cpu = -1;
  // With shared_bytes: also the two passes over the bytes that any transport serving GetData
  // through this package makes beside its one copy. The server zero-fills its source first (the
  // dispatcher hands the implementation that many zero bytes), and the client copies the bytes
  // out of the shared memory into a vector of its own (the proxy's reply read fills the
  // caller's vector). The floor of our GetData, where the one-copy form is that of a transport.
  bool contract_passes = false;
};

class RawPeer {
 public:
  explicit RawPeer(const RawShape& shape);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // False when the service could not start the server; roundTrip then fails too.
  bool ok() const { return socket_ >= 0; }

  // One request and its whole reply. `descriptor` is sent with the request when the shape passes
  // one (the caller keeps its own). False on any socket error.
  bool roundTrip(int descriptor = -1);

 private:
  RawShape shape_;
  int socket_ = -1;
  void* shared_ = nullptr;
  std::vector<uint8_t> copiedOut_;  // the caller's vector of the contract passes
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

// The serving end, run by the bench service on a thread of its own: answers every request of
// `shape.request_bytes` until the client closes `socket`, then closes it (and `shared_memory`,
// the memfd of the one-copy form, -1 otherwise).
void serveRaw(int socket, const RawShape& shape, int shared_memory);

}  // namespace bench
