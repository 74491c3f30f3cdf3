// Small helpers the benchmark bodies share: reaching the bench service and stopping a benchmark
// with a clear message when a call fails (the run then reports the error instead of a time).
#pragma once

#include <android/binder_auto_utils.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "allocation_counter.h"
#include "service_process.h"

namespace bench {

// The service's proxy, or null after marking `state` as failed.
inline std::shared_ptr<aidl::vendor::zorva::hardware::securecamera::ISecureCamera> cameraOrSkip(
    benchmark::State& state) {
  ServiceProcess& service = ServiceProcess::get();
  if (!service.ok()) {
    state.SkipWithError(("bench service: " + service.error()).c_str());
    return nullptr;
  }
  return service.camera();
}

// True when `status` is OK; otherwise marks `state` as failed with `what` and the status.
inline bool callOk(benchmark::State& state, const ndk::ScopedAStatus& status, const char* what) {
  if (status.isOk()) return true;
  state.SkipWithError((std::string(what) + ": " + status.getDescription()).c_str());
  return false;
}

// Heap allocations of both processes over a run of calls: made after the warm-up call, reported
// after the loop as the counters allocs_client and allocs_service (per iteration). Nothing is
// reported when this build does not count.
class AllocationWindow {
 public:
  AllocationWindow()
      : client_(allocationCount()), service_(ServiceProcess::get().serviceAllocations()) {}

  void report(benchmark::State& state) const {
    if (!counting() || state.iterations() == 0) return;
    auto calls = static_cast<double>(state.iterations());
    state.counters["allocs_client"] = static_cast<double>(allocationCount() - client_) / calls;
    state.counters["allocs_service"] =
        static_cast<double>(ServiceProcess::get().serviceAllocations() - service_) / calls;
  }

 private:
  uint64_t client_;
  uint64_t service_;
};

}  // namespace bench
