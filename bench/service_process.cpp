/*
 * Starts the bench service as a child process, hands it two inherited descriptors and keeps a
 * binder proxy to it. One instance is created on first use under a mutex, and its constructor does
 * the whole start: directory, shared counter, control socket, fork, then polling for registration.
 * Failures are kept as a message instead of thrown, and the instance stays in place until
 * shutdown. Teardown releases whatever had been set up by then.
 */
#include "service_process.h"

#include <android/binder_manager.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "baseline_link.h"
#include "bench_camera.h"

namespace bench {

using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

namespace {

// Held while the instance is constructed, so concurrent first callers wait until the service has
// registered or the start has failed.
std::mutex g_mutex;
ServiceProcess* g_instance = nullptr;

std::string executableDirectory() {
  char path[PATH_MAX];
  // readlink doesn't write a terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

ServiceProcess& ServiceProcess::get() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_instance == nullptr) g_instance = new ServiceProcess();
  return *g_instance;
}

void ServiceProcess::shutdown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_instance;
  g_instance = nullptr;
}

ServiceProcess::ServiceProcess() {
  char pattern[] = "/tmp/sc-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  directory_ = pattern;
  // Set before the fork so that the child inherits it through exec and both processes use the same
  // directory.
  setenv("BINDER_SERVICE_DIR", directory_.c_str(), 1);

  // The page the service counts its allocations into, and the pair its baseline servers are
  // requested on.
  int counters = memfd_create("bench-counters", MFD_CLOEXEC);
  // ftruncate fills the new file with zeros, so the count starts at 0.
  if (counters < 0 || ftruncate(counters, sizeof(std::atomic<uint64_t>)) != 0) {
    error_ = std::string("memfd for the counters: ") + std::strerror(errno);
    if (counters >= 0) close(counters);
    return;
  }
  void* page =
      mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED, counters, 0);
  if (page == MAP_FAILED) {
    error_ = std::string("mmap of the counters: ") + std::strerror(errno);
    close(counters);
    return;
  }
  serviceAllocations_ = static_cast<std::atomic<uint64_t>*>(page);
  int control[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
    error_ = std::string("socketpair: ") + std::strerror(errno);
    close(counters);
    return;
  }
  // The argument strings are built before the fork, because the child of a threaded process should
  // not allocate before exec.
  std::string controlArg = "--baseline-control=" + std::to_string(control[1]);
  std::string countersArg = "--allocation-counter=" + std::to_string(counters);

  std::string service = executableDirectory() + "/bench_service";
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    // The service must not outlive a benchmark that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would send no signal; the changed parent pid
    // reveals that case.
    if (getppid() != parent) _exit(127);
    // Close-on-exec is cleared in the child alone, and just for the two descriptors the service
    // needs; control[0] still closes at exec.
    fcntl(control[1], F_SETFD, 0);
    fcntl(counters, F_SETFD, 0);
    execl(service.c_str(), service.c_str(), controlArg.c_str(), countersArg.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The child has its own copies, and the counter's mapping stays valid after its descriptor is
  // closed.
  close(control[1]);
  close(counters);
  baselineControl_ = control[0];
  setBaselineControl(baselineControl_);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An early exit ends the wait at once instead of after 20 s. The child is reaped here, so pid_
    // is reset to keep stop() from signalling a pid that may have been reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = service + " exited before registering";
      return;
    }
    ndk::SpAIBinder binder(AServiceManager_checkService(kBenchInstance));
    if (binder.get() != nullptr) {
      camera_ = ISecureCamera::fromBinder(binder);
      if (camera_ == nullptr) error_ = "the registered binder is not an ISecureCamera";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "bench_service did not register within 20 s";
}

ServiceProcess::~ServiceProcess() {
  stop();
}

uint64_t ServiceProcess::serviceAllocations() const {
  // Relaxed order is enough, since the value is a plain count and no other data is read on the
  // strength of it.
  return serviceAllocations_ == nullptr ? 0 : serviceAllocations_->load(std::memory_order_relaxed);
}

// Each member is reset once released, so a second call does nothing. The proxy and the control
// socket go first, then the child is ended and reaped, and the directory is removed after the
// service has stopped using it.
void ServiceProcess::stop() {
  camera_.reset();
  setBaselineControl(-1);
  if (baselineControl_ >= 0) close(baselineControl_);
  baselineControl_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits again when a signal interrupts the call, so the child isn't left as a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (serviceAllocations_ != nullptr) munmap(serviceAllocations_, sizeof(std::atomic<uint64_t>));
  serviceAllocations_ = nullptr;
  if (!directory_.empty()) {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which matters because the
    // destructor calls this.
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

}  // namespace bench
