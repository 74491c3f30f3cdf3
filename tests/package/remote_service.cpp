// A secure camera service in a process of its own, for the cross-process package tests.
// Usage: remote_service <instance>. Serves until killed; BINDER_SERVICE_DIR names the registry.
//   InitCameraHal: result = 1.
//   StartCamera:   result = the number of bytes readable from the handle's first descriptor, or -1
//                  without a handle.
//   InitCameraTa:  calls the callback back at once with (value, data size, data); result = 1 if
//                  that call succeeded, 0 if it failed, -2 without a callback.
//   EndCamera:     service-specific error 3, "not started".
//   SendData:      result = the sum of the bytes.
//   GetData:       data becomes size / 2 + 1 bytes of value; result = the new size.
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <unistd.h>

#include <numeric>

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;

class Camera : public BnSecureCamera {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t* result) override {
    *result = 1;
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus StartCamera(int32_t /*value*/, const std::vector<uint8_t>& /*data*/,
                                 const std::optional<NativeHandle>& handle,
                                 int32_t* result) override {
    *result = -1;
    if (handle && !handle->fds.empty()) {
      char buffer[256];
      *result = static_cast<int32_t>(pread(handle->fds[0].get(), buffer, sizeof(buffer), 0));
    }
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* result) override {
    if (callback == nullptr) {
      *result = -2;
      return ndk::ScopedAStatus::ok();
    }
    *result = callback->onReceiveCameraInfo(value, static_cast<int32_t>(data.size()), data).isOk()
                  ? 1
                  : 0;
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus EndCamera(int32_t* /*result*/) override {
    return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(3, "not started");
  }
  ndk::ScopedAStatus SendData(int32_t /*value*/, const std::vector<uint8_t>& data,
                              int32_t* result) override {
    *result = std::accumulate(data.begin(), data.end(), 0);
    return ndk::ScopedAStatus::ok();
  }
  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override {
    data->assign(data->size() / 2 + 1, static_cast<uint8_t>(value));
    *result = static_cast<int32_t>(data->size());
    return ndk::ScopedAStatus::ok();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ABinderProcess_setThreadPoolMaxThreadCount(4);
  ABinderProcess_startThreadPool();
  std::shared_ptr<Camera> camera = ndk::SharedRefBase::make<Camera>();
  if (AServiceManager_addService(camera->asBinder().get(), argv[1]) != EX_NONE) return 1;
  ABinderProcess_joinThreadPool();
  return 0;
}
