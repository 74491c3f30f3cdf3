#include "service_process.h"

#include <android/binder_manager.h>
#include <signal.h>
#include <sys/prctl.h>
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

#include "bench_camera.h"

namespace bench {

using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

namespace {

std::mutex g_mutex;
ServiceProcess* g_instance = nullptr;

std::string executableDirectory() {
  char path[PATH_MAX];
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
  setenv("BINDER_SERVICE_DIR", directory_.c_str(), 1);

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
    if (getppid() != parent) _exit(127);
    execl(service.c_str(), service.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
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

void ServiceProcess::stop() {
  camera_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

}  // namespace bench
