// The secure camera service of the package tests: a BnSecureCamera whose operations answer in
// ways a test can check, published under argv[1], and beside it (argv[1] + "-scripted") a plain
// binder with the ISecureCamera descriptor that knows only some transactions and counts them.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "camera_protocol.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using namespace binder_test;

int openFds() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;
}

class Camera : public BnSecureCamera {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t* result) override {
    *result = kInitHalResult;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus StartCamera(int32_t value, const std::vector<uint8_t>& data,
                                 const std::optional<NativeHandle>& handle,
                                 int32_t* result) override {
    if (!handle) {
      *result = value + static_cast<int32_t>(data.size());
      return ndk::ScopedAStatus::ok();
    }
    // Reports what the handle holds: bytes readable from the first descriptor, and its ints.
    int32_t readable = 0;
    if (!handle->fds.empty()) {
      char buffer[256];
      ssize_t got = pread(handle->fds[0].get(), buffer, sizeof(buffer), 0);
      readable = got < 0 ? -1 : static_cast<int32_t>(got);
    }
    int32_t ints = 0;
    for (int32_t i : handle->ints) ints += i;
    *result = static_cast<int32_t>(handle->fds.size()) * 1000000 + readable * 1000 + ints;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* result) override {
    if (callback == nullptr) {
      *result = -1;
      return ndk::ScopedAStatus::ok();
    }
    if (value == kCallbackNow) {
      // From inside the call: the client's waiting thread serves it.
      ndk::ScopedAStatus status =
          callback->onReceiveCameraInfo(value, static_cast<int32_t>(data.size()), data);
      *result = status.isOk() ? 1 : status.getStatus();
      return ndk::ScopedAStatus::ok();
    }
    // Later, from a thread of the service: needs the client's thread pool.
    std::thread([callback, data] {
      for (int32_t i = 0; i < kLaterCallbacks; ++i) callback->onReceiveCameraInfo(i, 0, data);
    }).detach();
    *result = 2;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus EndCamera(int32_t* result) override {
    *result = kEndResult;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                              int32_t* result) override {
    if (value == kQueryOpenFds) {
      *result = openFds();
      return ndk::ScopedAStatus::ok();
    }
    if (value == kFailWithServiceError) {
      return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(kServiceError,
                                                                     "camera says no");
    }
    if (value == kFailWithException) {
      return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "not now");
    }
    int32_t sum = 0;
    for (uint8_t byte : data) sum += byte;
    *result = sum;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override {
    for (size_t i = 0; i < data->size(); ++i) {
      (*data)[i] = static_cast<uint8_t>((i + static_cast<size_t>(value)) & 0xff);
    }
    *result = static_cast<int32_t>(data->size());
    return ndk::ScopedAStatus::ok();
  }
};

// The scripted binder: ISecureCamera's descriptor, but it knows only the version and hash
// transactions (and kScriptedCounts); everything else is STATUS_UNKNOWN_TRANSACTION.
std::atomic<int32_t> gVersionAsked{0};
std::atomic<int32_t> gHashAsked{0};

binder_status_t scriptedTransact(AIBinder*, transaction_code_t code, const AParcel*, AParcel* out) {
  if (code == static_cast<transaction_code_t>(ISecureCamera::TRANSACTION_getInterfaceVersion)) {
    gVersionAsked++;
    AStatus* ok = AStatus_newOk();
    binder_status_t status = AParcel_writeStatusHeader(out, ok);
    AStatus_delete(ok);
    return status == STATUS_OK ? AParcel_writeInt32(out, kScriptedVersion) : status;
  }
  if (code == static_cast<transaction_code_t>(ISecureCamera::TRANSACTION_getInterfaceHash)) {
    gHashAsked++;
    AStatus* ok = AStatus_newOk();
    binder_status_t status = AParcel_writeStatusHeader(out, ok);
    AStatus_delete(ok);
    return status == STATUS_OK ? AParcel_writeString(out, kScriptedHash, 4) : status;
  }
  if (code == kScriptedCounts) {
    AParcel_writeInt32(out, gVersionAsked.load());
    return AParcel_writeInt32(out, gHashAsked.load());
  }
  return STATUS_UNKNOWN_TRANSACTION;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <instance>\n", argv[0]);
    return 2;
  }
  ABinderProcess_setThreadPoolMaxThreadCount(4);
  ABinderProcess_startThreadPool();
  // The scripted binder is published first: tests reach this process through argv[1], so once
  // that name answers, every listener of the process is open and its descriptors stay put.
  AIBinder_Class* scriptedClass = AIBinder_Class_define(
      ISecureCamera::descriptor, [](void* args) { return args; }, [](void*) {}, scriptedTransact);
  AIBinder* scripted = AIBinder_new(scriptedClass, nullptr);
  std::string scriptedName = std::string(argv[1]) + "-scripted";
  if (AServiceManager_addService(scripted, scriptedName.c_str()) != EX_NONE) return 1;

  std::shared_ptr<Camera> camera = ndk::SharedRefBase::make<Camera>();
  ndk::SpAIBinder binder = camera->asBinder();
  if (AServiceManager_addService(binder.get(), argv[1]) != EX_NONE) return 1;
  ABinderProcess_joinThreadPool();
}
