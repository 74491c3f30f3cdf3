// Local implementations for the package tests: they record every call they receive and answer
// with whatever the test set up.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace package_test {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;

// What one call brought to the implementation.
struct RecordedCall {
  // The bytes come in by value and are moved into place, so a record owns its data and stays valid
  // after the caller's buffer changes.
  explicit RecordedCall(std::string name, int32_t first = 0, int32_t next = 0,
                        std::vector<uint8_t> bytes = {})
      : op(std::move(name)), value(first), second(next), data(std::move(bytes)) {}

  std::string op;
  int32_t value = 0;
  int32_t second = 0;
  std::vector<uint8_t> data;
  // Tells an absent handle from one that carries no descriptors, since both leave fds empty.
  bool hasHandle = false;
  // Plain numbers that own nothing: once the call has returned they may be closed or reused, so
  // compare them but do no I/O on them.
  std::vector<int> fds;         // descriptor numbers as received
  std::vector<ino_t> fdInodes;  // what they referred to during the call
  std::vector<int32_t> ints;
  std::shared_ptr<IInfoCallback> callback;
};

// Each operation packs its arguments into a RecordedCall and hands it to record(), which stores it
// and produces the reply. The public settings are read without the lock, so set them before calls
// can arrive.
class RecordingCamera : public BnSecureCamera {
 public:
  // The status every operation answers; OK unless a test sets it.
  std::function<ndk::ScopedAStatus()> answer = [] { return ndk::ScopedAStatus::ok(); };
  // Applied to GetData's buffer before answering.
  std::function<void(std::vector<uint8_t>*)> fill;
  // Written to the out parameter on every call, even when answer returns an error status.
  int32_t result = 42;
  std::atomic<int> callCount{0};
  // Optional flag owned by the test; it must outlive this object, whose destructor writes through
  // the pointer.
  std::atomic<bool>* destroyed = nullptr;

  ~RecordingCamera() override {
    if (destroyed != nullptr) destroyed->store(true);
  }

  // Returns a copy made under the lock, so a test can walk it while further calls arrive.
  std::vector<RecordedCall> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  ndk::ScopedAStatus InitCameraHal(int32_t* out) override {
    return record(RecordedCall("InitCameraHal"), out);
  }

  ndk::ScopedAStatus StartCamera(int32_t value, const std::vector<uint8_t>& data,
                                 const std::optional<NativeHandle>& handle, int32_t* out) override {
    RecordedCall call("StartCamera", value, 0, data);
    call.hasHandle = handle.has_value();
    if (handle) {
      for (const ndk::ScopedFileDescriptor& fd : handle->fds) {
        call.fds.push_back(fd.get());
        struct stat st {};
        // The inode has to be read while the descriptor is still open. It identifies the file even
        // when a duplicate arrives under another number; 0 marks a failed fstat.
        call.fdInodes.push_back(fstat(fd.get(), &st) == 0 ? st.st_ino : 0);
      }
      call.ints = handle->ints;
    }
    return record(std::move(call), out);
  }

  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* out) override {
    RecordedCall call("InitCameraTa", value, 0, data);
    call.callback = callback;
    return record(std::move(call), out);
  }

  ndk::ScopedAStatus EndCamera(int32_t* out) override {
    return record(RecordedCall("EndCamera"), out);
  }

  ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                              int32_t* out) override {
    return record(RecordedCall("SendData", value, 0, data), out);
  }

  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* out) override {
    // Copies the incoming buffer before fill can change it, so the record shows what the caller
    // sent.
    RecordedCall call("GetData", value, 0, *data);
    if (fill) fill(data);
    return record(std::move(call), out);
  }

 private:
  ndk::ScopedAStatus record(RecordedCall call, int32_t* out) {
    // Counted before the record is stored, so another thread may briefly see a count one higher
    // than calls().size().
    ++callCount;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    *out = result;
    // Runs after the lock is released, so answer may itself use calls() without deadlocking on the
    // non-recursive mutex.
    return answer();
  }

  std::mutex mutex_;
  std::vector<RecordedCall> calls_;
};

class RecordingCallback : public BnInfoCallback {
 public:
  std::function<ndk::ScopedAStatus()> answer = [] { return ndk::ScopedAStatus::ok(); };
  std::atomic<int> callCount{0};

  std::vector<RecordedCall> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                         const std::vector<uint8_t>& data) override {
    ++callCount;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.emplace_back("onReceiveCameraInfo", first, second, data);
    }
    return answer();
  }

 private:
  std::mutex mutex_;
  std::vector<RecordedCall> calls_;
};

}  // namespace package_test
