// A client process for the tests, on the service named by argv[1]. By argv[2]:
//   (none)   opens a session with a callback, says so on stdout, prints "frame" once its first
//            report arrives, then waits to be killed;
//   stuck    the same, but its callback never returns from the first report;
//   cycle N  without a thread pool, N times: opens a session, waits 10 ms and closes it; then
//            prints "cycles <opened> <refused>" and waits to be killed.
// Exit codes: 1 bad usage, 2 no service, 3 session refused.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

class FirstFrameCallback : public BnInfoCallback {
 public:
  explicit FirstFrameCallback(bool stuck) : stuck_(stuck) {}

  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t,
                                         const std::vector<uint8_t>&) override {
    if (!seen_.exchange(true)) {
      std::printf("frame %d\n", first);
      std::fflush(stdout);
      while (stuck_) pause();
    }
    return ndk::ScopedAStatus::ok();
  }

 private:
  const bool stuck_;
  std::atomic<bool> seen_{false};
};

int cycle(ISecureCamera& camera, long cycles) {
  long opened = 0;
  long refused = 0;
  for (long i = 0; i < cycles; ++i) {
    auto callback = ndk::SharedRefBase::make<FirstFrameCallback>(false);
    int32_t result = 0;
    if (!camera.InitCameraTa(0, {}, callback, &result).isOk()) return 3;
    if (result != 0) {
      ++refused;
      continue;
    }
    ++opened;
    usleep(10000);
    camera.SendData(3, {}, &result);
  }
  std::printf("cycles %ld %ld\n", opened, refused);
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[2] : "";
  if (argc < 2 || argc > 4 || (argc == 3 && mode != "stuck") || (argc == 4 && mode != "cycle")) {
    std::fprintf(stderr, "usage: session_client INSTANCE [stuck | cycle N]\n");
    return 1;
  }
  const std::string name = std::string(ISecureCamera::descriptor) + "/" + argv[1];
  if (mode != "cycle") ABinderProcess_startThreadPool();
  std::shared_ptr<ISecureCamera> camera =
      ISecureCamera::fromBinder(ndk::SpAIBinder(AServiceManager_getService(name.c_str())));
  if (camera == nullptr) return 2;
  if (mode == "cycle") return cycle(*camera, std::strtol(argv[3], nullptr, 10));
  auto callback = ndk::SharedRefBase::make<FirstFrameCallback>(mode == "stuck");
  int32_t result = 0;
  ndk::ScopedAStatus status = camera->InitCameraTa(0, {'c', 'h', 'i', 'l', 'd'}, callback, &result);
  std::printf("session %s result %d\n", status.isOk() ? "open" : "failed", result);
  std::fflush(stdout);
  if (!status.isOk() || result != 0) return 3;
  for (;;) pause();
}
