// BnInfoCallback: the base of a local implementation of IInfoCallback, the object a client hands
// to ISecureCamera::InitCameraTa. It gives the object its binder (made on first demand by
// asBinder, marked for VINTF stability, the same binder while it lives and a new one after it has
// died) and answers version and hash. The implementation derives from it, overrides
// onReceiveCameraInfo and is made with ndk::SharedRefBase::make<Impl>(...).
//
// Ownership: the object keeps only a weak reference to its binder; a living binder owns the
// object through its user data, so a service that holds the callback keeps it alive.
//
// Threads: asBinder may be called from any thread (it is serialised per object). Calls back from
// the service arrive on the platform's binder threads, possibly several at once:
// onReceiveCameraInfo may run concurrently and must do its own locking.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <android/binder_interface_utils.h>

#include <cstdint>
#include <string>

namespace aidl {
namespace vendor {
namespace zorva {
namespace hardware {
namespace securecamera {

class __attribute__((visibility("default"))) BnInfoCallback
    : public ::ndk::BnCInterface<IInfoCallback> {
 public:
  BnInfoCallback();
  virtual ~BnInfoCallback();

  // Version 1 and IInfoCallback::hash, as the binder answers them to its peers.
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* _aidl_return) final;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* _aidl_return) final;

 protected:
  // A new binder of this interface for the object, marked for VINTF stability; empty when the
  // platform refused the interface's class at load. Called only by asBinder.
  ::ndk::SpAIBinder createBinder() override;
};

}  // namespace securecamera
}  // namespace hardware
}  // namespace zorva
}  // namespace vendor
}  // namespace aidl
