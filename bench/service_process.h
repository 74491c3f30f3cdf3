// The bench service as a separate process, shared by every cross-process benchmark of one run.
//
// The first call to `get()`, which must come from the main thread (the service is killed when the
// thread that started it ends, so it cannot outlive a crashed benchmark), makes a private service
// directory (mkdtemp, mode 0700), points BINDER_SERVICE_DIR of this process at it, forks and execs
// `bench_service` from the directory of this executable, and waits for its registration.
// `shutdown()` (called once at the end of the run) kills the service, reaps it and removes the
// directory. The service gets two descriptors at exec: a page it counts its heap allocations
// into (allocation_counter.h), and the pair on which the baseline servers are requested
// (baseline_link.h).
//
// Ownership: the ServiceProcess owns the child process, the directory and one proxy to the
// service. Threads: `get()` may be called from several benchmark threads at once; `shutdown()`
// only after every benchmark has finished.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

class ServiceProcess {
 public:
  static ServiceProcess& get();
  static void shutdown();

  // False when the service could not be started or found; `error()` says why.
  bool ok() const { return camera_ != nullptr; }
  const std::string& error() const { return error_; }

  pid_t pid() const { return pid_; }
  // Heap allocations the service has made so far (0 when it does not count).
  uint64_t serviceAllocations() const;
  // The proxy of the service (a BpSecureCamera), shared by every caller.
  const std::shared_ptr<aidl::vendor::zorva::hardware::securecamera::ISecureCamera>& camera()
      const {
    return camera_;
  }

 private:
  ServiceProcess();
  ~ServiceProcess();
  void stop();

  std::string directory_;
  std::string error_;
  pid_t pid_ = -1;
  int baselineControl_ = -1;
  std::atomic<uint64_t>* serviceAllocations_ = nullptr;
  std::shared_ptr<aidl::vendor::zorva::hardware::securecamera::ISecureCamera> camera_;
};

}  // namespace bench
