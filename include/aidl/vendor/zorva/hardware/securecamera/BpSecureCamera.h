// BpSecureCamera: the client-side proxy of ISecureCamera. Each operation is one synchronous binder
// transaction on the remote object; when the remote object does not know an operation, the call
// goes to the registered default implementation (ISecureCamera::setDefaultImpl), if any. Version
// and hash are fetched once and then answered from a cache.
//
// Ownership: made by ISecureCamera::fromBinder (or ndk::SharedRefBase::make<BpSecureCamera>) and
// owned through std::shared_ptr. The proxy holds one strong reference to its binder for its
// whole life and nothing else; it never owns the default implementation.
//
// Threads: any number of threads may call one proxy at once. Calls take no lock, except
// getInterfaceHash, which serialises on the proxy's hash cache across its transaction.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_interface_utils.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace aidl {
namespace vendor {
namespace zorva {
namespace hardware {
namespace securecamera {

class __attribute__((visibility("default"))) BpSecureCamera
    : public ::ndk::BpCInterface<ISecureCamera> {
 public:
  // Takes one more strong reference to `remote` (which may be null); never transacts.
  explicit BpSecureCamera(const ::ndk::SpAIBinder& remote);
  virtual ~BpSecureCamera();

  ::ndk::ScopedAStatus InitCameraHal(int32_t* result) override;
  ::ndk::ScopedAStatus StartCamera(
      int32_t value, const std::vector<uint8_t>& data,
      const std::optional<::aidl::android::hardware::common::NativeHandle>& handle,
      int32_t* result) override;
  ::ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                    const std::shared_ptr<IInfoCallback>& callback,
                                    int32_t* result) override;
  ::ndk::ScopedAStatus EndCamera(int32_t* result) override;
  ::ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                                int32_t* result) override;
  ::ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override;
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) override;

 private:
  // The remote's version; -1 until a successful fetch. Whole 32-bit reads and writes, no lock.
  std::atomic<int32_t> cached_version{-1};
  // The remote's hash; "-1" until a successful fetch. Guarded by cached_hash_mutex.
  std::string cached_hash = "-1";
  std::mutex cached_hash_mutex;
};

}  // namespace securecamera
}  // namespace hardware
}  // namespace zorva
}  // namespace vendor
}  // namespace aidl
