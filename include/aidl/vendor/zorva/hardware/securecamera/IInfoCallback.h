// IInfoCallback: the callback through which the secure camera service reports camera information
// back to its client, and IInfoCallbackDefault, the implementation that knows no operation.
//
// Ownership: every object of this family (local implementations derived from BnInfoCallback,
// proxies made by fromBinder, default implementations) is owned through std::shared_ptr handles
// of the one owner group that ndk::SharedRefBase creates; make them with
// ndk::SharedRefBase::make<T>(...). The registry of default implementations owns the registered
// object until it is replaced or the library is unloaded.
//
// Threads: descriptor, hash and version are fixed once the library is loaded and may be read from
// any thread. fromBinder, writeToParcel and readFromParcel may run on any thread at once.
// setDefaultImpl may run alongside calls that fall back to the registry; a reference obtained from
// getDefaultImpl reads the registry itself, so only read through it while no registration runs.
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aidl {
namespace vendor {
namespace zorva {
namespace hardware {
namespace securecamera {

class __attribute__((visibility("default"))) IInfoCallback : public ::ndk::ICInterface {
 public:
  // "vendor.zorva.hardware.securecamera.IInfoCallback": identifies the interface to binder.
  static const char* descriptor;
  // The interface hash of the package, the same for both of its interfaces.
  static inline const std::string hash = "2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2";
  // The interface version that a local implementation reports.
  static constexpr int32_t version = 1;

  static constexpr int32_t TRANSACTION_onReceiveCameraInfo = FIRST_CALL_TRANSACTION + 0;
  static constexpr int32_t TRANSACTION_getInterfaceVersion = 0xFFFFFF;
  static constexpr int32_t TRANSACTION_getInterfaceHash = 0xFFFFFE;

  IInfoCallback();
  virtual ~IInfoCallback();

  // The interface object behind `binder`: the implementation itself for a local binder of this
  // interface, a new BpInfoCallback for any other binder of this interface, null for a null
  // binder or a binder of another interface. The caller owns the result.
  static std::shared_ptr<IInfoCallback> fromBinder(const ::ndk::SpAIBinder& binder);
  // Writes `instance` as one strong binder (null for a null pointer or an object without binder).
  static binder_status_t writeToParcel(AParcel* parcel,
                                       const std::shared_ptr<IInfoCallback>& instance);
  // Reads one strong binder and stores fromBinder of it in `*instance`; on failure `*instance`
  // keeps its value.
  static binder_status_t readFromParcel(const AParcel* parcel,
                                        std::shared_ptr<IInfoCallback>* instance);

  // Registers the object that proxies call when the remote object does not know an operation.
  // False for a null pointer, which leaves the registration as it was.
  static bool setDefaultImpl(const std::shared_ptr<IInfoCallback>& impl);
  // The registry itself (not a copy): a later registration shows through the reference.
  static const std::shared_ptr<IInfoCallback>& getDefaultImpl();

  virtual ::ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                                   const std::vector<uint8_t>& data) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) = 0;

  // The registered default implementation; empty until setDefaultImpl. Use the two functions
  // above rather than this member.
  static std::shared_ptr<IInfoCallback> default_impl;
};

// Answers every operation with STATUS_UNKNOWN_TRANSACTION and touches no argument; reports
// version 0 and an empty hash, and has no binder. Keeps no state: any thread may call it.
class __attribute__((visibility("default"))) IInfoCallbackDefault : public IInfoCallback {
 public:
  ::ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                           const std::vector<uint8_t>& data) override;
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
