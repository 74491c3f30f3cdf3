// Resident memory of the client (this process) and of the bench service after a warm-up of
// kMemoryReferenceCalls mixed calls and again after the whole run. The calls cycle through every
// kind of traffic: a small call, 4 KiB each way, a descriptor, and a callback object that is
// created, sent and released (so object tables, descriptors and buffers that leak would show).
#include <aidl/android/hardware/common/NativeHandle.h>
#include <sys/mman.h>

#include <optional>
#include <vector>

#include "bench_callback.h"
#include "benchmark_names.h"
#include "benchmarks.h"
#include "process_memory.h"
#include "state_helpers.h"

namespace bench {
namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

int64_t g_total_calls = names::kMemoryReferenceCalls;

class CallMix {
 public:
  explicit CallMix(std::shared_ptr<ISecureCamera> camera)
      : camera_(std::move(camera)), payload_(4096, 0x33), reply_(4096), handle_(std::in_place) {
    handle_->fds.emplace_back(memfd_create("bench-memory", MFD_CLOEXEC));
  }

  ndk::ScopedAStatus call(int64_t i) {
    int32_t result = 0;
    switch (i % 5) {
      case 0:
        return camera_->InitCameraHal(&result);
      case 1:
        return camera_->SendData(0, payload_, &result);
      case 2:
        return camera_->GetData(0, &reply_, &result);
      case 3:
        return camera_->StartCamera(0, {}, handle_, &result);
      default:
        return camera_->InitCameraTa(0, {}, ndk::SharedRefBase::make<BenchCallback>(), &result);
    }
  }

 private:
  std::shared_ptr<ISecureCamera> camera_;
  std::vector<uint8_t> payload_;
  std::vector<uint8_t> reply_;
  std::optional<NativeHandle> handle_;
};

void memory(benchmark::State& state) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  pid_t service = ServiceProcess::get().pid();
  CallMix mix(camera);
  int64_t total =
      g_total_calls > names::kMemoryReferenceCalls ? g_total_calls : names::kMemoryReferenceCalls;
  int64_t client_reference = 0, service_reference = 0, client_end = 0, service_end = 0;
  for (auto _ : state) {
    int64_t i = 0;
    for (; i < names::kMemoryReferenceCalls; ++i) {
      if (!callOk(state, mix.call(i), "mixed call")) return;
    }
    client_reference = residentKiB();
    service_reference = residentKiB(service);
    for (; i < total; ++i) {
      if (!callOk(state, mix.call(i), "mixed call")) return;
    }
    client_end = residentKiB();
    service_end = residentKiB(service);
  }
  state.counters["calls"] = static_cast<double>(total);
  state.counters["client_kib_ref"] = static_cast<double>(client_reference);
  state.counters["service_kib_ref"] = static_cast<double>(service_reference);
  state.counters["client_kib_end"] = static_cast<double>(client_end);
  state.counters["service_kib_end"] = static_cast<double>(service_end);
}

}  // namespace

void registerMemoryBenchmark(int64_t total_calls) {
  g_total_calls = total_calls;
  benchmark::RegisterBenchmark(names::kMemory, memory)
      ->Iterations(1)
      ->Repetitions(1)
      ->UseRealTime();
}

}  // namespace bench
