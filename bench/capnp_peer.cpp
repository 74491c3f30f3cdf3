/*
 * Serves and calls the two benchmark methods over Cap'n Proto RPC on a connected stream socket.
 * connectCapnp asks for a server through openBaseline and wraps its end in a CapnpClient;
 * serveCapnp runs the other end until the peer disconnects. Each side has its own event loop, tied
 * to the thread that created it, so a client must be used on the thread that connected it. Without
 * BENCH_HAVE_CAPNP, stubs take the place of both ends.
 */
#include "rpc_peers.h"

#include <unistd.h>

#ifdef BENCH_HAVE_CAPNP
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include <cstring>

#include "baseline_link.h"
#include "bench_peer.capnp.h"
#endif

namespace bench {

#ifdef BENCH_HAVE_CAPNP

namespace {

// The largest reply the server builds; larger requests fail.
constexpr uint32_t kMaxData = 16 * 1048576;

// Cap'n Proto's server classes are destroyed through their own virtual dispose, not a virtual
// destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Peer final : public BenchPeer::Server {
 protected:
  kj::Promise<void> small(SmallContext context) override {
    context.getResults().setResult(0);
    return kj::READY_NOW;
  }

  kj::Promise<void> getData(GetDataContext context) override {
    uint32_t size = context.getParams().getSize();
    KJ_REQUIRE(size <= kMaxData, "data too large");
    auto results = context.getResults();
    // initData allocates the reply's bytes inside the message, already zeroed, so nothing is
    // copied in on this side.
    results.initData(size);
    results.setResult(static_cast<int32_t>(size));
    return kj::READY_NOW;
  }
};
#pragma GCC diagnostic pop

}  // namespace

bool capnpBuilt() {
  return true;
}

void serveCapnp(int socket) {
  try {
    kj::AsyncIoContext io = kj::setupAsyncIo();
    auto stream =
        io.lowLevelProvider->wrapSocketFd(socket, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
    // Declaration order matters: the server uses the network, the network uses the stream, and
    // destruction runs the other way round. The server variable is not used again but must live
    // through the wait, or nothing would answer calls.
    capnp::TwoPartyVatNetwork network(*stream, capnp::rpc::twoparty::Side::SERVER);
    auto server = capnp::makeRpcServer(network, kj::heap<Peer>());
    network.onDisconnect().wait(io.waitScope);
  } catch (const kj::Exception&) {
    // The client went away mid-call; the stream owned the socket.
  }
}

namespace {

class CapnpClient final : public PeerClient {
 public:
  explicit CapnpClient(int socket)
      : io_(kj::setupAsyncIo()),
        stream_(io_.lowLevelProvider->wrapSocketFd(socket,
                                                   kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP)),
        client_(*stream_),
        peer_(client_.bootstrap().castAs<BenchPeer>()) {}
  // Cap'n Proto's members may throw from their destructors; a client that goes away mid-call
  // ends the benchmark process rather than leak an exception through ~PeerClient.
  ~CapnpClient() noexcept override {}

  bool small() override {
    try {
      auto response = peer_.smallRequest().send().wait(io_.waitScope);
      return response.getResult() == 0;
    } catch (const kj::Exception&) {
      return false;
    }
  }

  bool getData(uint32_t bytes, std::vector<uint8_t>* data) override {
    try {
      auto request = peer_.getDataRequest();
      request.setSize(bytes);
      auto response = request.send().wait(io_.waitScope);
      capnp::Data::Reader reply = response.getData();
      data->resize(reply.size());
      if (reply.size() > 0) std::memcpy(data->data(), reply.begin(), reply.size());
      // Both the reported size and the received length must match the request, so a short reply
      // counts as a failure.
      return response.getResult() == static_cast<int32_t>(bytes) && data->size() == bytes;
    } catch (const kj::Exception&) {
      return false;
    }
  }

 private:
  // Members are built in this order and destroyed in reverse: the event loop comes first because
  // everything after it depends on it, and the bootstrap capability is released before its
  // connection.
  kj::AsyncIoContext io_;
  kj::Own<kj::AsyncIoStream> stream_;
  capnp::TwoPartyClient client_;
  BenchPeer::Client peer_;
};

}  // namespace

std::unique_ptr<PeerClient> connectCapnp() {
  BaselineRequest request;
  request.kind = BaselineKind::kCapnp;
  int socket = openBaseline(request, -1);
  if (socket < 0) return nullptr;
  try {
    auto client = std::make_unique<CapnpClient>(socket);
    // The bootstrap capability is only a promise at this point. One real call shows whether a
    // server answers, so a failed connection gives nullptr here instead of an error inside a timed
    // loop.
    if (client->small()) return client;
  } catch (const kj::Exception&) {
  }
  return nullptr;
}

#else  // !BENCH_HAVE_CAPNP

bool capnpBuilt() {
  return false;
}

std::unique_ptr<PeerClient> connectCapnp() {
  return nullptr;
}

void serveCapnp(int socket) {
  // Closing the socket gives the waiting peer an end-of-file instead of leaving it blocked.
  close(socket);
}

#endif

}  // namespace bench
