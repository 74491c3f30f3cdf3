// bench_service: the service process of the cross-process benchmarks. Registers a BenchCamera as
// kBenchInstance in the service directory of its environment (BINDER_SERVICE_DIR, which the
// benchmark sets to a private one) and serves until it is killed.
//
//   bench_service [--baseline-control=FD] [--allocation-counter=FD]
//
// --baseline-control    a SOCK_SEQPACKET socket on which the benchmark requests baseline servers
//                       (baseline_link.h); each is served on a thread of this process
// --allocation-counter  a memfd of at least 8 bytes that this process counts its heap
//                       allocations into (allocation_counter.h)
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "allocation_counter.h"
#include "baseline_link.h"
#include "bench_camera.h"

namespace {

int descriptorFlag(const char* arg, const char* flag) {
  size_t length = std::strlen(flag);
  if (std::strncmp(arg, flag, length) != 0 || arg[length] != '=') return -1;
  return std::atoi(arg + length + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int control = -1;
  int counter = -1;
  for (int i = 1; i < argc; ++i) {
    int fd = descriptorFlag(argv[i], "--baseline-control");
    if (fd >= 0) control = fd;
    fd = descriptorFlag(argv[i], "--allocation-counter");
    if (fd >= 0) counter = fd;
  }
  if (counter >= 0) {
    void* page = mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED,
                      counter, 0);
    if (page != MAP_FAILED) bench::countAllocationsInto(static_cast<std::atomic<uint64_t>*>(page));
  }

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
  if (control >= 0) std::thread(bench::runBaselineHost, control).detach();
  ABinderProcess_joinThreadPool();
  return 0;
}
