// Widely used RPC systems serving the same calls as the bench service, so that ours stands beside
// them in the same run:
//   Cap'n Proto RPC, two-party, over a Unix stream socket (capnp_peer.cpp, bench_peer.capnp):
//     small() -> (result), getData(size) -> (data, result)
//   sd-bus, systemd's D-Bus library, peer to peer without a bus daemon (sdbus_peer.cpp):
//     Small() -> i, GetData(u) -> ay i
// `small` is like InitCameraHal (nothing in, one int32 out); `getData` like GetData (`size` zero
// bytes back). Each client copies the data into a vector the caller keeps, as our GetData hands
// its caller a vector. The serving end runs on a thread of the bench service (baseline_link.h).
//
// A peer is built only when its development files were found (BENCH_HAVE_CAPNP,
// BENCH_HAVE_SDBUS); otherwise `peerBuilt` is false, its server closes the socket and connecting
// gives null.
//
// Threads: a PeerClient belongs to the thread that made it (it runs its own event loop there);
// a serve function runs the server's loop on the calling thread until the client disconnects.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

class PeerClient {
 public:
  virtual ~PeerClient() = default;
  virtual bool small() = 0;
  virtual bool getData(uint32_t bytes, std::vector<uint8_t>* data) = 0;
};

bool capnpBuilt();
// A client of a new Cap'n Proto server in the bench service, after one call; null on failure.
std::unique_ptr<PeerClient> connectCapnp();
// Serves `socket` until the peer closes it; closes it.
void serveCapnp(int socket);

bool sdBusBuilt();
std::unique_ptr<PeerClient> connectSdBus();
void serveSdBus(int socket);

}  // namespace bench
