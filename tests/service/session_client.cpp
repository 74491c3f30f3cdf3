// A client process for the tests: opens a session with a callback on the service named by
// argv[1], says so on stdout, prints "frame" once its first report arrives, then waits to be
// killed. Exit codes: 1 bad usage, 2 no service, 3 session refused.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

class FirstFrameCallback : public BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t,
                                         const std::vector<uint8_t>&) override {
    if (!seen_.exchange(true)) {
      std::printf("frame %d\n", first);
      std::fflush(stdout);
    }
    return ndk::ScopedAStatus::ok();
  }

 private:
  std::atomic<bool> seen_{false};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: session_client INSTANCE\n");
    return 1;
  }
  const std::string name = std::string(ISecureCamera::descriptor) + "/" + argv[1];
  ABinderProcess_startThreadPool();
  std::shared_ptr<ISecureCamera> camera =
      ISecureCamera::fromBinder(ndk::SpAIBinder(AServiceManager_getService(name.c_str())));
  if (camera == nullptr) return 2;
  auto callback = ndk::SharedRefBase::make<FirstFrameCallback>();
  int32_t result = 0;
  ndk::ScopedAStatus status = camera->InitCameraTa(0, {'c', 'h', 'i', 'l', 'd'}, callback, &result);
  std::printf("session %s result %d\n", status.isOk() ? "open" : "failed", result);
  std::fflush(stdout);
  if (!status.isOk() || result != 0) return 3;
  for (;;) pause();
}
