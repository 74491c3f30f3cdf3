// The camera service of the fault, soak and access tests: an ISecureCamera whose answers are
// functions of the requests (camera_script.h), registered under the instance given on the
// command line, serving on the binder thread pool until it is killed.
//
//   test_camera_service <instance> [--threads N] [--nofile N]
//
// --threads sets the pool's maximum; --nofile lowers RLIMIT_NOFILE, after registering, to the
// descriptors open at that point plus N.
//
// SIGTERM stops it: in a build with LeakSanitizer it first checks for leaks (exit 23 if there
// are any), then it exits 0 at once, without running static destructors under the pool's
// threads.
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "camera_script.h"

#if defined(__SANITIZE_ADDRESS__)
#define TEST_SERVICE_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_SERVICE_CHECKS_LEAKS 1
#endif
#endif
#ifdef TEST_SERVICE_CHECKS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using camera_script::CallbackMode;

std::mutex g_output;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_output);
  std::string text = line + "\n";
  ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

[[noreturn]] void blockForever() {
  say("blocked");
  for (;;) pause();
}

int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count - 1;
}

class TestCamera : public BnSecureCamera {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t* result) override {
    *result = getpid();
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus StartCamera(int32_t, const std::vector<uint8_t>&,
                                 const std::optional<NativeHandle>& handle,
                                 int32_t* result) override {
    if (!handle) {
      *result = -1;
      return ndk::ScopedAStatus::ok();
    }
    int32_t sum = 0;
    if (!handle->fds.empty() && handle->fds[0].get() >= 0) {
      std::vector<uint8_t> bytes(4096);
      ssize_t got = pread(handle->fds[0].get(), bytes.data(), bytes.size(), 0);
      if (got < 0) return ndk::ScopedAStatus::fromServiceSpecificError(errno);
      sum = camera_script::checksum(bytes.data(), static_cast<size_t>(got));
    }
    *result = sum + 1000 * static_cast<int32_t>(handle->fds.size());
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* result) override {
    *result = 0;
    int32_t token = camera_script::callbackToken(value);
    CallbackMode mode = camera_script::callbackMode(value);
    if (callback == nullptr || mode == CallbackMode::kNone) return ndk::ScopedAStatus::ok();
    auto call = [callback, token, data](bool report) {
      ndk::ScopedAStatus status =
          callback->onReceiveCameraInfo(token, static_cast<int32_t>(data.size()), data);
      if (report) {
        say("callback-status " + std::to_string(status.isOk() ? 0 : status.getStatus()));
      }
    };
    switch (mode) {
      case CallbackMode::kCallNow:
      case CallbackMode::kCallAndReport:
        call(mode == CallbackMode::kCallAndReport);
        break;
      case CallbackMode::kCallFromThread:
      case CallbackMode::kThreadAndReport:
        std::thread(call, mode == CallbackMode::kThreadAndReport).detach();
        break;
      case CallbackMode::kNone:
        break;
    }
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus EndCamera(int32_t* result) override {
    *result = 0;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                              int32_t* result) override {
    if (value == camera_script::kBlock) blockForever();
    *result = camera_script::checksum(data) ^ value;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override {
    if (value == camera_script::kBlock) blockForever();
    for (size_t i = 0; i < data->size(); ++i) (*data)[i] = camera_script::patternByte(value, i);
    *result = static_cast<int32_t>(data->size());
    return ndk::ScopedAStatus::ok();
  }
};

// Waits for SIGTERM (blocked in every other thread), then ends the process.
void stopOnTerm(sigset_t stop) {
  int received = 0;
  sigwait(&stop, &received);
#ifdef TEST_SERVICE_CHECKS_LEAKS
  if (__lsan_do_recoverable_leak_check() != 0) _exit(23);
#endif
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <instance> [--threads N] [--nofile N]\n", argv[0]);
    return 2;
  }
  const char* instance = argv[1];
  long threads = 8;
  long nofile = -1;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--nofile") == 0) nofile = std::atol(argv[i + 1]);
  }
  ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(threads));
  std::shared_ptr<TestCamera> camera = ndk::SharedRefBase::make<TestCamera>();
  binder_exception_t registered = AServiceManager_addService(camera->asBinder().get(), instance);
  if (registered != EX_NONE) {
    say("refused " + std::to_string(registered));
    return 3;
  }
  ABinderProcess_startThreadPool();
  if (nofile >= 0) {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(openDescriptors() + nofile);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      std::perror("setrlimit");
      return 4;
    }
  }
  std::thread(stopOnTerm, stop).detach();
  say("ready " + std::to_string(getpid()));
  ABinderProcess_joinThreadPool();
  return 0;
}
