// ISecureCamera: the secure camera service, and ISecureCameraDefault, the implementation that
// knows no operation.
//
// Ownership: every object of this family (local implementations derived from BnSecureCamera,
// proxies made by fromBinder, default implementations) is owned through std::shared_ptr handles
// of the one owner group that ndk::SharedRefBase creates; make them with
// ndk::SharedRefBase::make<T>(...). Inputs are borrowed for the duration of a call; out-values are
// written through the caller's pointers, which must not be null. The registry of default
// implementations owns the registered object until it is replaced or the library is unloaded.
//
// Threads: descriptor, hash and version are fixed once the library is loaded and may be read from
// any thread. fromBinder, writeToParcel and readFromParcel may run on any thread at once.
// setDefaultImpl may run alongside calls that fall back to the registry; a reference obtained from
// getDefaultImpl reads the registry itself, so only read through it while no registration runs.
#pragma once

#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aidl {
namespace vendor {
namespace zorva {
namespace hardware {
namespace securecamera {

class __attribute__((visibility("default"))) ISecureCamera : public ::ndk::ICInterface {
 public:
  // "vendor.zorva.hardware.securecamera.ISecureCamera": identifies the interface to binder.
  static const char* descriptor;
  // The interface hash of the package, the same for both of its interfaces.
  static inline const std::string hash = "2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2";
  // The interface version that a local implementation reports.
  static constexpr int32_t version = 1;

  static constexpr int32_t TRANSACTION_InitCameraHal = FIRST_CALL_TRANSACTION + 0;
  static constexpr int32_t TRANSACTION_StartCamera = FIRST_CALL_TRANSACTION + 1;
  static constexpr int32_t TRANSACTION_InitCameraTa = FIRST_CALL_TRANSACTION + 2;
  static constexpr int32_t TRANSACTION_EndCamera = FIRST_CALL_TRANSACTION + 3;
  static constexpr int32_t TRANSACTION_SendData = FIRST_CALL_TRANSACTION + 4;
  static constexpr int32_t TRANSACTION_GetData = FIRST_CALL_TRANSACTION + 5;
  static constexpr int32_t TRANSACTION_getInterfaceVersion = 0xFFFFFF;
  static constexpr int32_t TRANSACTION_getInterfaceHash = 0xFFFFFE;

  ISecureCamera();
  virtual ~ISecureCamera();

  // The interface object behind `binder`: the implementation itself for a local binder of this
  // interface, a new BpSecureCamera for any other binder of this interface, null for a null
  // binder or a binder of another interface. The caller owns the result.
  static std::shared_ptr<ISecureCamera> fromBinder(const ::ndk::SpAIBinder& binder);
  // Writes `instance` as one strong binder (null for a null pointer or an object without binder).
  static binder_status_t writeToParcel(AParcel* parcel,
                                       const std::shared_ptr<ISecureCamera>& instance);
  // Reads one strong binder and stores fromBinder of it in `*instance`; on failure `*instance`
  // keeps its value.
  static binder_status_t readFromParcel(const AParcel* parcel,
                                        std::shared_ptr<ISecureCamera>* instance);

  // Registers the object that proxies call when the remote object does not know an operation.
  // False for a null pointer, which leaves the registration as it was.
  static bool setDefaultImpl(const std::shared_ptr<ISecureCamera>& impl);
  // The registry itself (not a copy): a later registration shows through the reference.
  static const std::shared_ptr<ISecureCamera>& getDefaultImpl();

  virtual ::ndk::ScopedAStatus InitCameraHal(int32_t* result) = 0;
  // `handle`, when present, is borrowed for the call: its descriptors are closed once the call
  // returns, so keep a duplicate of any descriptor needed later.
  virtual ::ndk::ScopedAStatus StartCamera(
      int32_t value, const std::vector<uint8_t>& data,
      const std::optional<::aidl::android::hardware::common::NativeHandle>& handle,
      int32_t* result) = 0;
  // Keep a copy of `callback` to call it after this returns; it may be null.
  virtual ::ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                            const std::shared_ptr<IInfoCallback>& callback,
                                            int32_t* result) = 0;
  virtual ::ndk::ScopedAStatus EndCamera(int32_t* result) = 0;
  virtual ::ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                                        int32_t* result) = 0;
  // `*data` is in and out: its length on entry is the number of bytes asked for, and on success
  // it holds what the service sent back, with the length the service chose.
  virtual ::ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data,
                                       int32_t* result) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  // The registered default implementation; empty until setDefaultImpl. Use the two functions
  // above rather than this member.
  static std::shared_ptr<ISecureCamera> default_impl;
};

// Answers every operation with STATUS_UNKNOWN_TRANSACTION and touches no argument; reports
// version 0 and an empty hash, and has no binder. Keeps no state: any thread may call it.
class __attribute__((visibility("default"))) ISecureCameraDefault : public ISecureCamera {
 public:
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
  ::ndk::SpAIBinder asBinder() override;
  bool isRemote() override;
};

}  // namespace securecamera
}  // namespace hardware
}  // namespace zorva
}  // namespace vendor
}  // namespace aidl
