// bench_service: the service process of the cross-process benchmarks. Registers a BenchCamera as
// kBenchInstance in the service directory of its environment (BINDER_SERVICE_DIR, which the
// benchmark sets to a private one) and serves until it is killed.
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdio>

#include "bench_camera.h"

int main() {
  // Enough threads for the widest throughput run (8 clients) with room for callbacks.
  ABinderProcess_setThreadPoolMaxThreadCount(16);
  ABinderProcess_startThreadPool();

  std::shared_ptr<bench::BenchCamera> camera = ndk::SharedRefBase::make<bench::BenchCamera>();
  ndk::SpAIBinder binder = camera->asBinder();
  binder_exception_t added = AServiceManager_addService(binder.get(), bench::kBenchInstance);
  if (added != EX_NONE) {
    std::fprintf(stderr, "bench_service: addService failed with exception %d\n", added);
    return 1;
  }
  ABinderProcess_joinThreadPool();
  return 0;
}
