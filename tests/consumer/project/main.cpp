// camera_consumer INSTANCE: a client of the secure camera service built only from the installed
// package. Opens the camera, streams, receives three frame reports through its own callback,
// reads the status, ends the camera; prints "consumer: ok" and exits 0 when all of it worked.
// The result codes, the command and the record's size come from the installed client header.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <securecamera/protocol.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

namespace {

// Counts frame reports. They arrive on a binder pool thread while main waits, so the mutex guards
// the count that both use.
class CountingCallback : public BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cv_.notify_all();
    return ndk::ScopedAStatus::ok();
  }
  // Returns true once n reports have come in, counting those that arrived before the call, or
  // false after 30 seconds.
  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

constexpr int32_t kOk = securecamera::toInt(securecamera::CameraResult::kOk);
// The status record: eight uint32, the state first.
constexpr size_t kStatusRecordBytes = 32;
// Compared with the first byte of the record only, which in little-endian order is the low byte of
// the state.
constexpr uint8_t kStreaming = 2;

// Reports both outcomes of a call, since it can fail on the way (the status) or be refused by the
// camera (the result). Returns 1 so that main can use it directly as its exit code.
int fail(const char* step, const ndk::ScopedAStatus& status, int32_t result) {
  const char* name = securecamera::cameraResultName(result);
  std::fprintf(stderr, "consumer: %s failed: %s, result %d (%s)\n", step,
               status.getDescription().c_str(), result, name != nullptr ? name : "unknown");
  return 1;
}

}  // namespace

// Exits with 2 for wrong usage, 3 when the service is not found and 1 when a later step fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: camera_consumer INSTANCE\n");
    return 2;
  }
  const std::string name = std::string(ISecureCamera::descriptor) + "/" + argv[1];
  // The pool must be running before the callback is handed over: main blocks in waitFor and serves
  // no incoming calls itself.
  ABinderProcess_startThreadPool();
  std::shared_ptr<ISecureCamera> camera =
      ISecureCamera::fromBinder(ndk::SpAIBinder(AServiceManager_getService(name.c_str())));
  if (camera == nullptr) {
    std::fprintf(stderr, "consumer: no service %s\n", name.c_str());
    return 3;
  }
  int32_t version = 0;
  std::string hash;
  // The running service must report the version and hash this program was compiled with; a failed
  // query counts as a difference.
  if (!camera->getInterfaceVersion(&version).isOk() || !camera->getInterfaceHash(&hash).isOk() ||
      version != ISecureCamera::version || hash != ISecureCamera::hash) {
    std::fprintf(stderr, "consumer: version %d hash %s differ from the package's\n", version,
                 hash.c_str());
    return 1;
  }
  // Starts with a value other than kOk, so a first call that leaves it unwritten cannot pass for a
  // success.
  int32_t result = -100;
  ndk::ScopedAStatus s = camera->InitCameraHal(&result);
  if (!s.isOk() || result != kOk) return fail("InitCameraHal", s, result);
  s = camera->StartCamera(0, {}, std::nullopt, &result);
  if (!s.isOk() || result != kOk) return fail("StartCamera", s, result);
  auto callback = ndk::SharedRefBase::make<CountingCallback>();
  s = camera->InitCameraTa(0, {}, callback, &result);
  if (!s.isOk() || result != kOk) return fail("InitCameraTa", s, result);
  // Three reports show that calls from the service reach this process repeatedly, not just once.
  if (!callback->waitFor(3)) {
    std::fprintf(stderr, "consumer: no frame reports\n");
    return 1;
  }
  std::vector<uint8_t> status(kStatusRecordBytes);
  s = camera->GetData(static_cast<int32_t>(securecamera::GetCommand::kGetStatus), &status, &result);
  // The size is checked before the first byte is read, so a short or empty record is never
  // indexed.
  if (!s.isOk() || result != kOk || status.size() != kStatusRecordBytes ||
      status[0] != kStreaming) {
    return fail("GetData", s, result);
  }
  s = camera->EndCamera(&result);
  if (!s.isOk() || result != kOk) return fail("EndCamera", s, result);
  std::printf("consumer: ok (version %d, %s)\n", version, hash.c_str());
  return 0;
}
