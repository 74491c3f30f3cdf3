// In one process: a call through a proxy on a local binder (request parcel, dispatch, reply
// parcel, no transport) against a direct virtual call on the same implementation, and the
// version a proxy answers from its cache.
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>

#include "bench_camera.h"
#include "benchmark_names.h"
#include "benchmarks.h"
#include "state_helpers.h"

namespace bench {
namespace {

using aidl::vendor::zorva::hardware::securecamera::BpSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

void directCall(benchmark::State& state) {
  std::shared_ptr<ISecureCamera> camera = ndk::SharedRefBase::make<BenchCamera>();
  // Read back through a volatile so the optimiser cannot see the object's type and the call
  // stays virtual.
  ISecureCamera* volatile hidden = camera.get();
  ISecureCamera* target = hidden;
  int32_t result = 0;
  for (auto _ : state) {
    if (!callOk(state, target->InitCameraHal(&result), "InitCameraHal")) break;
    benchmark::DoNotOptimize(result);
  }
}

// A proxy over the implementation's own binder: every call is a real transaction.
std::shared_ptr<ISecureCamera> localProxy(const std::shared_ptr<BenchCamera>& camera) {
  return ndk::SharedRefBase::make<BpSecureCamera>(camera->asBinder());
}

void localTransact(benchmark::State& state) {
  auto camera = ndk::SharedRefBase::make<BenchCamera>();
  std::shared_ptr<ISecureCamera> proxy = localProxy(camera);
  int32_t result = 0;
  for (auto _ : state) {
    if (!callOk(state, proxy->InitCameraHal(&result), "InitCameraHal")) break;
  }
}

void cachedVersion(benchmark::State& state, const std::shared_ptr<ISecureCamera>& proxy) {
  int32_t version = 0;
  // The first call fetches the version; every later one is answered from the proxy.
  if (!callOk(state, proxy->getInterfaceVersion(&version), "getInterfaceVersion")) return;
  for (auto _ : state) {
    if (!callOk(state, proxy->getInterfaceVersion(&version), "getInterfaceVersion")) break;
    benchmark::DoNotOptimize(version);
  }
  if (version != ISecureCamera::version) state.SkipWithError("unexpected interface version");
}

}  // namespace

void registerLocalBenchmarks() {
  benchmark::RegisterBenchmark(names::kDirectCall, directCall);
  benchmark::RegisterBenchmark(names::kLocalTransact, localTransact);
  benchmark::RegisterBenchmark(names::kCachedVersionLocal, [](benchmark::State& state) {
    auto camera = ndk::SharedRefBase::make<BenchCamera>();
    cachedVersion(state, localProxy(camera));
  });
  benchmark::RegisterBenchmark(names::kCachedVersionRemote, [](benchmark::State& state) {
    auto camera = cameraOrSkip(state);
    if (camera != nullptr) cachedVersion(state, camera);
  });
}

}  // namespace bench
