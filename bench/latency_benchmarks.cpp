// Round trips across two processes: each of the package's calls on the bench service, and a raw
// socketpair exchange of exactly the same request and reply bytes with a thread of the same
// service. Our calls also count the heap allocations of both processes per call.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "bench_callback.h"
#include "bench_camera.h"
#include "benchmark_names.h"
#include "benchmarks.h"
#include "raw_peer.h"
#include "state_helpers.h"
#include "thread_placement.h"
#include "wire_sizes.h"

namespace bench {
namespace {

using aidl::android::hardware::common::NativeHandle;

// Callbacks the service makes per InitCameraTa when timing callback round trips.
constexpr int32_t kCallbackBatch = 64;

// Ours and raw go through the same shapes here, so a pair of results carries the same label and
// byte count. Bytes processed cover both directions: 1000 iterations of a 100-byte request and a
// 20-byte reply count as 120000.
void labelBytes(benchmark::State& state, const RawShape& shape) {
  state.SetLabel("request " + std::to_string(shape.request_bytes) + " B, reply " +
                 std::to_string(shape.reply_bytes) + " B" +
                 (shape.pass_descriptor ? ", 1 fd" : ""));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(shape.request_bytes + shape.reply_bytes));
}

// Runs one shape against a raw server started for this run; the connection is made before the
// loop, so its cost is not timed.
void rawRoundTrip(benchmark::State& state, const RawShape& shape) {
  RawPeer peer(shape);
  if (!peer.ok()) {
    state.SkipWithError("the bench service did not start the raw server");
    return;
  }
  // One memfd is created up front and sent on every round trip, so the loop measures passing a
  // descriptor and not creating one. Shapes without a descriptor pass -1.
  int descriptor = shape.pass_descriptor ? memfd_create("bench-raw", MFD_CLOEXEC) : -1;
  for (auto _ : state) {
    if (!peer.roundTrip(descriptor)) {
      state.SkipWithError("raw round trip failed");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
  }
  if (descriptor >= 0) close(descriptor);
  labelBytes(state, shape);
}

void initCameraHal(benchmark::State& state) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  int32_t result = 0;
  // This first call runs before both the timed loop and the allocation window, so one-time set-up
  // on the path does not show in the per-call figures. The other calls below follow the same
  // pattern.
  if (!callOk(state, camera->InitCameraHal(&result), "InitCameraHal")) return;
  AllocationWindow allocations;
  for (auto _ : state) {
    if (!callOk(state, camera->InitCameraHal(&result), "InitCameraHal")) break;
  }
  allocations.report(state);
  labelBytes(state, initCameraHalShape());
}

// The small call and its raw ping-pong with the calling and the serving thread on one CPU, the
// same for both (thread_placement.h).
void rawInitCameraHalPinned(benchmark::State& state) {
  PinnedPair cpus = pinnedPair();
  // The pin is a scoped object and has to stay in this function's scope for the whole measurement.
  ScopedPin pin(cpus.client_cpu);
  if (!pin.ok()) {
    state.SkipWithError("cannot pin the calling thread");
    return;
  }
  RawShape shape = initCameraHalShape();
  // The raw server's thread is pinned through the request that starts it, whereas our service
  // needs a SendData command for the same effect.
  shape.server_cpu = cpus.server_cpu;
  rawRoundTrip(state, shape);
  // Replaces the size label that rawRoundTrip set; the bytes processed stay.
  state.SetLabel("both threads on CPU " + std::to_string(cpus.client_cpu));
}

void initCameraHalPinned(benchmark::State& state) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  PinnedPair cpus = pinnedPair();
  ScopedPin pin(cpus.client_cpu);
  if (!pin.ok()) {
    state.SkipWithError("cannot pin the calling thread");
    return;
  }
  std::vector<uint8_t> none;
  int32_t result = 0;
  // For CPU 3 this sends kPinServingThread + 4, which BenchCamera::SendData turns back into 3. It
  // must come from the same thread as the timed calls, because the transport pairs a calling
  // thread with one serving thread. If pinning fails in the service, the error status ends the run
  // before any timing.
  if (!callOk(state, camera->SendData(kPinServingThread + cpus.server_cpu + 1, none, &result),
              "SendData (pinning the serving thread)")) {
    return;
  }
  for (auto _ : state) {
    if (!callOk(state, camera->InitCameraHal(&result), "InitCameraHal")) break;
  }
  // A failed call only breaks out of the loop, so this is reached in that case too. The serving
  // thread belongs to the service and outlives this benchmark; left pinned, it would distort later
  // ones.
  callOk(state, camera->SendData(kPinServingThread, none, &result),
         "SendData (unpinning the serving thread)");
  state.SetLabel("both threads on CPU " + std::to_string(cpus.client_cpu));
}

void sendData(benchmark::State& state) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  size_t bytes = static_cast<size_t>(state.range(0));
  // The payload is built once, outside the loop, so filling it is not part of the measured time.
  std::vector<uint8_t> data(bytes, 0x11);
  int32_t result = 0;
  if (!callOk(state, camera->SendData(0, data, &result), "SendData")) return;
  AllocationWindow allocations;
  for (auto _ : state) {
    if (!callOk(state, camera->SendData(0, data, &result), "SendData")) break;
  }
  allocations.report(state);
  labelBytes(state, sendDataShape(bytes));
}

void getData(benchmark::State& state) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  size_t bytes = static_cast<size_t>(state.range(0));
  // A caller that keeps its buffer: the reply is read into the same vector every time.
  std::vector<uint8_t> data(bytes);
  int32_t result = 0;
  if (!callOk(state, camera->GetData(0, &data, &result), "GetData")) return;
  AllocationWindow allocations;
  for (auto _ : state) {
    if (!callOk(state, camera->GetData(0, &data, &result), "GetData")) break;
    // The size travels out with the request and comes back as the reply's length. Checking it on
    // every pass keeps a truncated reply from passing as a fast one.
    if (data.size() != bytes) {
      state.SkipWithError("GetData returned the wrong size");
      break;
    }
  }
  allocations.report(state);
  labelBytes(state, getDataShape(bytes));
}

void startCameraOneDescriptor(benchmark::State& state) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  std::optional<NativeHandle> handle(std::in_place);
  // The handle owns the memfd and closes it when the function returns. The same descriptor is sent
  // on every call.
  handle->fds.emplace_back(memfd_create("bench-handle", MFD_CLOEXEC));
  std::vector<uint8_t> data;
  int32_t result = 0;
  if (!callOk(state, camera->StartCamera(0, data, handle, &result), "StartCamera")) return;
  AllocationWindow allocations;
  for (auto _ : state) {
    if (!callOk(state, camera->StartCamera(0, data, handle, &result), "StartCamera")) break;
  }
  allocations.report(state);
  // BenchCamera returns the number of descriptors it saw, so the last call's result must be 1. The
  // check sits after the loop to keep it out of the timing.
  if (result != 1) state.SkipWithError("the service did not receive the descriptor");
  labelBytes(state, startCameraOneDescriptorShape());
}

// The service times kCallbackBatch callbacks per InitCameraTa and reports their time; only that
// time is counted, so the figure is one service-to-client round trip. `direction` is 1 for
// callbacks nested in the InitCameraTa call, -1 for callbacks from a thread of the service.
void callback(benchmark::State& state, int32_t direction) {
  auto camera = cameraOrSkip(state);
  if (camera == nullptr) return;
  std::shared_ptr<BenchCallback> callback = ndk::SharedRefBase::make<BenchCallback>();
  std::vector<uint8_t> data(names::kCallbackBytes, 0x22);
  // Each pass stands for 64 iterations, matching the 64 timed callbacks of one InitCameraTa call.
  // If those take 640000 ns, the pass adds 0.00064 s and the figure is 10 microseconds per
  // callback. The batch size here and the count sent to the service must stay equal.
  while (state.KeepRunningBatch(kCallbackBatch)) {
    int32_t nanoseconds = 0;
    if (!callOk(state,
                camera->InitCameraTa(direction * kCallbackBatch, data, callback, &nanoseconds),
                "InitCameraTa")) {
      break;
    }
    // The service's figure leaves out its first, untimed callback and the InitCameraTa call around
    // them. The library expects seconds.
    state.SetIterationTime(static_cast<double>(nanoseconds) * 1e-9);
  }
  labelBytes(state, callbackShape(names::kCallbackBytes));
}

}  // namespace

// Only registers; the functions run later, possibly several times each while the library settles
// on an iteration count, so each one does its own set-up and clean-up.
void registerLatencyBenchmarks() {
  benchmark::RegisterBenchmark(names::kRawInitCameraHal, [](benchmark::State& state) {
    rawRoundTrip(state, initCameraHalShape());
  });
  benchmark::RegisterBenchmark(names::kInitCameraHal, initCameraHal);
  benchmark::RegisterBenchmark(names::kRawInitCameraHalPinned, rawInitCameraHalPinned);
  benchmark::RegisterBenchmark(names::kInitCameraHalPinned, initCameraHalPinned);

  // Raw and ours are registered in turn for each size, which places the two halves of a comparison
  // next to each other in the run. The lambdas capture nothing and read the size from
  // state.range(0), which Arg supplies.
  for (size_t bytes : names::kPayloadSizes) {
    auto arg = static_cast<int64_t>(bytes);
    benchmark::RegisterBenchmark(names::kRawSendData, [](benchmark::State& state) {
      rawRoundTrip(state, sendDataShape(static_cast<size_t>(state.range(0))));
    })->Arg(arg);
    benchmark::RegisterBenchmark(names::kSendData, sendData)->Arg(arg);
  }
  for (size_t bytes : names::kPayloadSizes) {
    auto arg = static_cast<int64_t>(bytes);
    benchmark::RegisterBenchmark(names::kRawGetData, [](benchmark::State& state) {
      rawRoundTrip(state, getDataShape(static_cast<size_t>(state.range(0))));
    })->Arg(arg);
    benchmark::RegisterBenchmark(names::kGetData, getData)->Arg(arg);
  }

  benchmark::RegisterBenchmark(names::kRawStartCamera, [](benchmark::State& state) {
    rawRoundTrip(state, startCameraOneDescriptorShape());
  });
  benchmark::RegisterBenchmark(names::kStartCamera, startCameraOneDescriptor);

  benchmark::RegisterBenchmark(names::kRawCallback, [](benchmark::State& state) {
    rawRoundTrip(state, callbackShape(names::kCallbackBytes));
  });
  // The trailing 1 or -1 is passed on as `direction`. Manual time is required because wall time
  // would include the enclosing InitCameraTa call.
  benchmark::RegisterBenchmark(names::kCallbackNested, callback, 1)->UseManualTime();
  benchmark::RegisterBenchmark(names::kCallbackThread, callback, -1)->UseManualTime();
}

}  // namespace bench
