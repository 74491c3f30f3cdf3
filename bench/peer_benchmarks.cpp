// Beside our calls in the same run: the one-copy limit of GetData, and Cap'n Proto RPC and sd-bus
// serving the same small call and GetData from a thread of the bench service.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchmark_names.h"
#include "benchmarks.h"
#include "raw_peer.h"
#include "rpc_peers.h"
#include "wire_sizes.h"

namespace bench {
namespace {

// Times the one-copy form with the sizes of a GetData call. Only the request and a small reply
// cross the socket, while the payload goes through the shared mapping. The data size comes from
// the benchmark argument.
void oneCopyGetData(benchmark::State& state, bool contractPasses) {
  size_t bytes = static_cast<size_t>(state.range(0));
  RawShape shape;
  shape.contract_passes = contractPasses;
  shape.request_bytes = getDataShape(bytes).request_bytes;
  // The socket reply is only as big as that of InitCameraHal, because the GetData reply is counted
  // in shared_bytes instead.
  shape.reply_bytes = initCameraHalShape().reply_bytes;
  shape.shared_bytes = getDataShape(bytes).reply_bytes;
  // Built before the timed loop because the constructor maps the memory and makes a first
  // exchange, which would otherwise distort the first iteration.
  RawPeer peer(shape);
  if (!peer.ok()) {
    state.SkipWithError("the bench service did not start the one-copy server");
    return;
  }
  for (auto _ : state) {
    if (!peer.roundTrip()) {
      state.SkipWithError("one-copy round trip failed");
      break;
    }
  }
  state.SetLabel(std::to_string(shape.shared_bytes) + " B copied into shared memory" +
                 (contractPasses ? ", zero-filled before and copied out after" : ""));
}

using Connect = std::function<std::unique_ptr<PeerClient>()>;

// Connects before the timed loop, so only the calls themselves are measured. A null client or a
// failed call marks the benchmark as an error.
void peerSmall(benchmark::State& state, const Connect& connect) {
  std::unique_ptr<PeerClient> peer = connect();
  if (peer == nullptr) {
    state.SkipWithError("could not connect to the peer in the bench service");
    return;
  }
  for (auto _ : state) {
    if (!peer->small()) {
      state.SkipWithError("small call failed");
      break;
    }
  }
}

void peerGetData(benchmark::State& state, const Connect& connect) {
  std::unique_ptr<PeerClient> peer = connect();
  if (peer == nullptr) {
    state.SkipWithError("could not connect to the peer in the bench service");
    return;
  }
  auto bytes = static_cast<uint32_t>(state.range(0));
  // Allocated once and handed to each call, so creating this vector is not part of the timing.
  std::vector<uint8_t> data(bytes);
  for (auto _ : state) {
    if (!peer->getData(bytes, &data)) {
      state.SkipWithError("GetData failed");
      break;
    }
  }
}

// Registration stores its own copy of `connect`, which runs later, when the benchmark starts.
void registerPeer(const char* small, const char* getData, const Connect& connect) {
  benchmark::RegisterBenchmark(small, peerSmall, connect);
  for (size_t bytes : names::kPayloadSizes) {
    benchmark::RegisterBenchmark(getData, peerGetData, connect)->Arg(static_cast<int64_t>(bytes));
  }
}

}  // namespace

void registerPeerBenchmarks() {
  for (size_t bytes : names::kPayloadSizes) {
    benchmark::RegisterBenchmark(names::kOneCopyGetData, oneCopyGetData, false)
        ->Arg(static_cast<int64_t>(bytes));
  }
  for (size_t bytes : names::kPeerTableBytes) {
    benchmark::RegisterBenchmark(names::kFloorGetData, oneCopyGetData, true)
        ->Arg(static_cast<int64_t>(bytes));
  }
  // A peer that was not built registers nothing, so the results hold no entry under its names.
  if (capnpBuilt()) registerPeer(names::kCapnpSmall, names::kCapnpGetData, connectCapnp);
  if (sdBusBuilt()) registerPeer(names::kSdBusSmall, names::kSdBusGetData, connectSdBus);
}

}  // namespace bench
