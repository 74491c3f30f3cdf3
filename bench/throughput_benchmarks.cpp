// Calls per second with several client threads: ours share one proxy of the bench service (as
// the clients of one process would), the raw baseline gives each thread its own socketpair served
// by a thread of its own in the bench service (the most parallel a raw exchange can be).
#include "benchmark_names.h"
#include "benchmarks.h"
#include "raw_peer.h"
#include "state_helpers.h"
#include "wire_sizes.h"

namespace bench {
namespace {

void throughput(benchmark::State& state) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  int32_t result = 0;
  for (auto _ : state) {
    if (!callOk(state, camera->InitCameraHal(&result), "InitCameraHal")) break;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void rawThroughput(benchmark::State& state) {
  RawPeer peer(initCameraHalShape());
  if (!peer.ok()) {
    state.SkipWithError("the bench service did not start the raw server");
    return;
  }
  for (auto _ : state) {
    if (!peer.roundTrip()) {
      state.SkipWithError("raw round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

void registerThroughputBenchmarks() {
  for (int threads : names::kThreadCounts) {
    benchmark::RegisterBenchmark(names::kRawThroughput, rawThroughput)
        ->Threads(threads)
        ->UseRealTime();
    benchmark::RegisterBenchmark(names::kThroughput, throughput)->Threads(threads)->UseRealTime();
  }
}

}  // namespace bench
