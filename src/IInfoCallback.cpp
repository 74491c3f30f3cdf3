// Everything of IInfoCallback: its identity and binder class (defined when the library loads), the
// interface class statics and the default implementation, the proxy, interface passing, the stub
// and the dispatcher of incoming transactions.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binder_calls.h"

namespace aidl {
namespace vendor {
namespace zorva {
namespace hardware {
namespace securecamera {

using internal::callRemote;
using internal::readBytes;
using internal::writeBytes;

namespace {

binder_status_t noReplyElements(const AParcel* /*reply*/) {
  return STATUS_OK;
}

binder_status_t dispatchOnReceiveCameraInfo(BnInfoCallback* impl, const AParcel* in, AParcel* out) {
  if (impl == nullptr) return STATUS_DEAD_OBJECT;
  int32_t first = 0;
  int32_t second = 0;
  std::vector<uint8_t> data;
  binder_status_t code = AParcel_readInt32(in, &first);
  if (code != STATUS_OK) return code;
  code = AParcel_readInt32(in, &second);
  if (code != STATUS_OK) return code;
  code = readBytes(in, &data);
  if (code != STATUS_OK) return code;
  ::ndk::ScopedAStatus status = impl->onReceiveCameraInfo(first, second, data);
  // The reply is the status alone, whatever the implementation answered.
  return AParcel_writeStatusHeader(out, status.get());
}

}  // namespace

// Serves every transaction that arrives on a binder of IInfoCallback. Takes no lock: concurrent
// transactions reach the implementation concurrently.
static binder_status_t _aidl_vendor_zorva_hardware_securecamera_IInfoCallback_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
  // Held until the transaction ends, so the implementation outlives the call.
  std::shared_ptr<BnInfoCallback> impl = internal::implementationOf<BnInfoCallback>(binder);
  switch (code) {
    case IInfoCallback::TRANSACTION_onReceiveCameraInfo:
      return dispatchOnReceiveCameraInfo(impl.get(), in, out);
    case IInfoCallback::TRANSACTION_getInterfaceVersion:
      return internal::writeVersionReply(out, IInfoCallback::version);
    case IInfoCallback::TRANSACTION_getInterfaceHash:
      return internal::writeHashReply(out, IInfoCallback::hash);
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

// Identity and load-time registration. The order of the definitions below is the order of
// registration at load and, reversed, of release at unload: the hash (made under its one-time
// guard by the inline member's initialisation, which precedes everything defined here), the
// binder class, then the registry of default implementations.

const char* IInfoCallback::descriptor = "vendor.zorva.hardware.securecamera.IInfoCallback";

// Null when the platform refused the class; then no binder of this interface can be made and
// fromBinder answers null. Never released.
static AIBinder_Class* const info_callback_class = ::ndk::ICInterface::defineClass(
    IInfoCallback::descriptor, _aidl_vendor_zorva_hardware_securecamera_IInfoCallback_onTransact);

std::shared_ptr<IInfoCallback> IInfoCallback::default_impl;

// Interface class.

IInfoCallback::IInfoCallback() {}

IInfoCallback::~IInfoCallback() {}

bool IInfoCallback::setDefaultImpl(const std::shared_ptr<IInfoCallback>& impl) {
  return internal::registerDefault(impl);
}

const std::shared_ptr<IInfoCallback>& IInfoCallback::getDefaultImpl() {
  return default_impl;
}

// Interface passing.

std::shared_ptr<IInfoCallback> IInfoCallback::fromBinder(const ::ndk::SpAIBinder& binder) {
  return internal::interfaceFromBinder<IInfoCallback, BpInfoCallback>(info_callback_class, binder);
}

binder_status_t IInfoCallback::writeToParcel(AParcel* parcel,
                                             const std::shared_ptr<IInfoCallback>& instance) {
  return internal::writeInterface(parcel, instance);
}

binder_status_t IInfoCallback::readFromParcel(const AParcel* parcel,
                                              std::shared_ptr<IInfoCallback>* instance) {
  return internal::readInterface(parcel, instance);
}

// Default implementation.

::ndk::ScopedAStatus IInfoCallbackDefault::onReceiveCameraInfo(
    int32_t /*first*/, int32_t /*second*/, const std::vector<uint8_t>& /*data*/) {
  return ::ndk::ScopedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

::ndk::ScopedAStatus IInfoCallbackDefault::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = 0;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus IInfoCallbackDefault::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = "";
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::SpAIBinder IInfoCallbackDefault::asBinder() {
  return ::ndk::SpAIBinder();
}

bool IInfoCallbackDefault::isRemote() {
  return false;
}

// Proxy.

BpInfoCallback::BpInfoCallback(const ::ndk::SpAIBinder& remote) : BpCInterface(remote) {}

BpInfoCallback::~BpInfoCallback() {}

::ndk::ScopedAStatus BpInfoCallback::onReceiveCameraInfo(int32_t first, int32_t second,
                                                         const std::vector<uint8_t>& data) {
  return callRemote<IInfoCallback>(
      binder, TRANSACTION_onReceiveCameraInfo,
      [&](AParcel* request) -> binder_status_t {
        binder_status_t written = AParcel_writeInt32(request, first);
        if (written != STATUS_OK) return written;
        written = AParcel_writeInt32(request, second);
        if (written != STATUS_OK) return written;
        return writeBytes(request, data);
      },
      [&](IInfoCallback& fallback) { return fallback.onReceiveCameraInfo(first, second, data); },
      noReplyElements);
}

::ndk::ScopedAStatus BpInfoCallback::getInterfaceVersion(int32_t* _aidl_return) {
  return internal::cachedVersion<IInfoCallback>(binder, &cached_version, _aidl_return);
}

::ndk::ScopedAStatus BpInfoCallback::getInterfaceHash(std::string* _aidl_return) {
  return internal::cachedHash<IInfoCallback>(binder, &cached_hash_mutex, &cached_hash,
                                             _aidl_return);
}

// Stub.

BnInfoCallback::BnInfoCallback() {}

BnInfoCallback::~BnInfoCallback() {}

::ndk::SpAIBinder BnInfoCallback::createBinder() {
  return internal::newStubBinder(info_callback_class, this);
}

::ndk::ScopedAStatus BnInfoCallback::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = IInfoCallback::version;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus BnInfoCallback::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = IInfoCallback::hash;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

}  // namespace securecamera
}  // namespace hardware
}  // namespace zorva
}  // namespace vendor
}  // namespace aidl
