// Registration of every benchmark group with Google Benchmark. Each group registers our figure
// and its baseline next to each other under the names of benchmark_names.h.
// Threads: call once from main, before benchmark::RunSpecifiedBenchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// Cross-process round trips of the package's calls, and raw socketpair round trips of the same
// bytes.
void registerLatencyBenchmarks();
// The one-copy limit of GetData, and Cap'n Proto RPC and sd-bus serving the small call and GetData
// (those whose packages were found at build time).
void registerPeerBenchmarks();
// Calls per second with 1, 2, 4 and 8 client threads, ours and raw.
void registerThroughputBenchmarks();
// A transaction on a local binder, a direct virtual call, cached getInterfaceVersion.
void registerLocalBenchmarks();
// RSS of client and service after kMemoryReferenceCalls and after `total_calls` mixed calls.
void registerMemoryBenchmark(int64_t total_calls);

}  // namespace bench
