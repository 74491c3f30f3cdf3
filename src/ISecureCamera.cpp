// Everything of ISecureCamera: its identity and binder class (defined when the library loads), the
// interface class statics and the default implementation, the proxy, interface passing, the stub
// and the dispatcher of incoming transactions.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_shell.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>
#include <securecamera/protocol.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binder_calls.h"

namespace aidl {
namespace vendor {
namespace zorva {
namespace hardware {
namespace securecamera {

using ::aidl::android::hardware::common::NativeHandle;
using internal::callRemote;
using internal::kMaxArrayLength;
using internal::noRequestElements;
using internal::readBytes;
using internal::writeBytes;

namespace {

// The most bytes a caller of GetData may ask for (the client header's limit).
constexpr int32_t kMaxGetDataSize = static_cast<int32_t>(::securecamera::kMaxGetDataBytes);

// The optional handle: a presence word (1 or 0), then the handle itself when present.
binder_status_t writeHandle(AParcel* parcel, const std::optional<NativeHandle>& handle) {
  if (!handle.has_value()) return AParcel_writeInt32(parcel, 0);
  binder_status_t code = AParcel_writeInt32(parcel, 1);
  if (code != STATUS_OK) return code;
  return handle->writeToParcel(parcel);
}

// Any presence word but 0 announces a handle. On failure `handle` keeps what was read so far,
// and destroying it closes the descriptors already received.
binder_status_t readHandle(const AParcel* parcel, std::optional<NativeHandle>* handle) {
  handle->reset();
  int32_t present = 0;
  binder_status_t code = AParcel_readInt32(parcel, &present);
  if (code != STATUS_OK || present == 0) return code;
  handle->emplace();
  return (*handle)->readFromParcel(parcel);
}

// The reply of every operation: `result` after the status header.
auto readResult(int32_t* result) {
  return [result](const AParcel* reply) -> binder_status_t {
    return AParcel_readInt32(reply, result);
  };
}

// Writes the implementation's status and, when it is OK, `result`. An error status travels alone
// in the reply and the transaction itself succeeds.
binder_status_t writeReply(AParcel* out, const ::ndk::ScopedAStatus& status, int32_t result) {
  binder_status_t code = AParcel_writeStatusHeader(out, status.get());
  if (code != STATUS_OK) return code;
  if (!AStatus_isOk(status.get())) return STATUS_OK;
  return AParcel_writeInt32(out, result);
}

binder_status_t dispatchInitCameraHal(BnSecureCamera* impl, const AParcel* /*in*/, AParcel* out) {
  int32_t result = 0;
  ::ndk::ScopedAStatus status = impl->InitCameraHal(&result);
  return writeReply(out, status, result);
}

binder_status_t dispatchStartCamera(BnSecureCamera* impl, const AParcel* in, AParcel* out) {
  int32_t value = 0;
  std::vector<uint8_t> data;
  std::optional<NativeHandle> handle;
  int32_t result = 0;
  binder_status_t code = AParcel_readInt32(in, &value);
  if (code != STATUS_OK) return code;
  code = readBytes(in, &data);
  if (code != STATUS_OK) return code;
  code = readHandle(in, &handle);
  if (code != STATUS_OK) return code;
  ::ndk::ScopedAStatus status = impl->StartCamera(value, data, handle, &result);
  return writeReply(out, status, result);
}

binder_status_t dispatchInitCameraTa(BnSecureCamera* impl, const AParcel* in, AParcel* out) {
  int32_t value = 0;
  std::vector<uint8_t> data;
  std::shared_ptr<IInfoCallback> callback;
  int32_t result = 0;
  binder_status_t code = AParcel_readInt32(in, &value);
  if (code != STATUS_OK) return code;
  code = readBytes(in, &data);
  if (code != STATUS_OK) return code;
  code = IInfoCallback::readFromParcel(in, &callback);
  if (code != STATUS_OK) return code;
  ::ndk::ScopedAStatus status = impl->InitCameraTa(value, data, callback, &result);
  return writeReply(out, status, result);
}

binder_status_t dispatchEndCamera(BnSecureCamera* impl, const AParcel* /*in*/, AParcel* out) {
  int32_t result = 0;
  ::ndk::ScopedAStatus status = impl->EndCamera(&result);
  return writeReply(out, status, result);
}

binder_status_t dispatchSendData(BnSecureCamera* impl, const AParcel* in, AParcel* out) {
  int32_t value = 0;
  std::vector<uint8_t> data;
  int32_t result = 0;
  binder_status_t code = AParcel_readInt32(in, &value);
  if (code != STATUS_OK) return code;
  code = readBytes(in, &data);
  if (code != STATUS_OK) return code;
  ::ndk::ScopedAStatus status = impl->SendData(value, data, &result);
  return writeReply(out, status, result);
}

binder_status_t dispatchGetData(BnSecureCamera* impl, const AParcel* in, AParcel* out) {
  int32_t value = 0;
  int32_t size = 0;
  std::vector<uint8_t> data;
  int32_t result = 0;
  binder_status_t code = AParcel_readInt32(in, &value);
  if (code != STATUS_OK) return code;
  code = AParcel_readInt32(in, &size);
  if (code != STATUS_OK) return code;
  if (size < 0) return STATUS_UNEXPECTED_NULL;
  if (size > kMaxGetDataSize) return STATUS_NO_MEMORY;
  data.resize(static_cast<size_t>(size));
  ::ndk::ScopedAStatus status = impl->GetData(value, &data, &result);
  code = writeReply(out, status, result);
  if (code != STATUS_OK || !AStatus_isOk(status.get())) return code;
  // The implementation may have resized `data`; what goes back is its length now.
  return writeBytes(out, data);
}

// Decodes one operation's request, calls the implementation and writes the reply.
using Operation = binder_status_t (*)(BnSecureCamera* impl, const AParcel* in, AParcel* out);

// The operation of each code, in one table: a code without an entry has no operation, so a code
// left out is unknown rather than served by a neighbour.
Operation operationFor(transaction_code_t code) {
  switch (code) {
    case ISecureCamera::TRANSACTION_InitCameraHal:
      return dispatchInitCameraHal;
    case ISecureCamera::TRANSACTION_StartCamera:
      return dispatchStartCamera;
    case ISecureCamera::TRANSACTION_InitCameraTa:
      return dispatchInitCameraTa;
    case ISecureCamera::TRANSACTION_EndCamera:
      return dispatchEndCamera;
    case ISecureCamera::TRANSACTION_SendData:
      return dispatchSendData;
    case ISecureCamera::TRANSACTION_GetData:
      return dispatchGetData;
    default:
      return nullptr;
  }
}

}  // namespace

// Serves every transaction that arrives on a binder of ISecureCamera. Takes no lock: concurrent
// transactions reach the implementation concurrently. Decoded arguments are released before the
// implementation reference, which is the last thing to go.
static binder_status_t _aidl_vendor_zorva_hardware_securecamera_ISecureCamera_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
  // Held until the transaction ends, so the implementation outlives the call.
  std::shared_ptr<BnSecureCamera> impl = internal::implementationOf<BnSecureCamera>(binder);
  if (code == ISecureCamera::TRANSACTION_getInterfaceVersion) {
    return internal::writeVersionReply(out, ISecureCamera::version);
  }
  if (code == ISecureCamera::TRANSACTION_getInterfaceHash) {
    return internal::writeHashReply(out, ISecureCamera::hash);
  }
  Operation operation = operationFor(code);
  if (operation == nullptr) return STATUS_UNKNOWN_TRANSACTION;
  // A binder of this class without an implementation behind it has nothing to serve.
  if (impl == nullptr) return STATUS_DEAD_OBJECT;
  return operation(impl.get(), in, out);
}

// Identity and load-time registration. The order of the definitions below is the order of
// registration at load and, reversed, of release at unload: the hash (made under its one-time
// guard by the inline member's initialisation, which precedes everything defined here), the
// binder class, then the registry of default implementations. This unit is linked after
// IInfoCallback's, so its registrations come second and are released first.

const char* ISecureCamera::descriptor = "vendor.zorva.hardware.securecamera.ISecureCamera";

// Null when the platform refused the class; then no binder of this interface can be made and
// fromBinder answers null. Never released.
static AIBinder_Class* const secure_camera_class = ::ndk::ICInterface::defineClass(
    ISecureCamera::descriptor, _aidl_vendor_zorva_hardware_securecamera_ISecureCamera_onTransact);

std::shared_ptr<ISecureCamera> ISecureCamera::default_impl;

// Interface class.

ISecureCamera::ISecureCamera() {}

ISecureCamera::~ISecureCamera() {}

bool ISecureCamera::setDefaultImpl(const std::shared_ptr<ISecureCamera>& impl) {
  return internal::registerDefault(impl);
}

const std::shared_ptr<ISecureCamera>& ISecureCamera::getDefaultImpl() {
  return default_impl;
}

// Interface passing.

std::shared_ptr<ISecureCamera> ISecureCamera::fromBinder(const ::ndk::SpAIBinder& binder) {
  return internal::interfaceFromBinder<ISecureCamera, BpSecureCamera>(secure_camera_class, binder);
}

binder_status_t ISecureCamera::writeToParcel(AParcel* parcel,
                                             const std::shared_ptr<ISecureCamera>& instance) {
  return internal::writeInterface(parcel, instance);
}

binder_status_t ISecureCamera::readFromParcel(const AParcel* parcel,
                                              std::shared_ptr<ISecureCamera>* instance) {
  return internal::readInterface(parcel, instance);
}

// Default implementation: knows no operation and touches no argument.

namespace {

::ndk::ScopedAStatus unknownTransaction() {
  return ::ndk::ScopedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

}  // namespace

::ndk::ScopedAStatus ISecureCameraDefault::InitCameraHal(int32_t* /*result*/) {
  return unknownTransaction();
}

::ndk::ScopedAStatus ISecureCameraDefault::StartCamera(
    int32_t /*value*/, const std::vector<uint8_t>& /*data*/,
    const std::optional<NativeHandle>& /*handle*/, int32_t* /*result*/) {
  return unknownTransaction();
}

::ndk::ScopedAStatus ISecureCameraDefault::InitCameraTa(
    int32_t /*value*/, const std::vector<uint8_t>& /*data*/,
    const std::shared_ptr<IInfoCallback>& /*callback*/, int32_t* /*result*/) {
  return unknownTransaction();
}

::ndk::ScopedAStatus ISecureCameraDefault::EndCamera(int32_t* /*result*/) {
  return unknownTransaction();
}

::ndk::ScopedAStatus ISecureCameraDefault::SendData(int32_t /*value*/,
                                                    const std::vector<uint8_t>& /*data*/,
                                                    int32_t* /*result*/) {
  return unknownTransaction();
}

::ndk::ScopedAStatus ISecureCameraDefault::GetData(int32_t /*value*/,
                                                   std::vector<uint8_t>* /*data*/,
                                                   int32_t* /*result*/) {
  return unknownTransaction();
}

::ndk::ScopedAStatus ISecureCameraDefault::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = 0;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus ISecureCameraDefault::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = "";
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::SpAIBinder ISecureCameraDefault::asBinder() {
  return ::ndk::SpAIBinder();
}

bool ISecureCameraDefault::isRemote() {
  return false;
}

// Proxy.

BpSecureCamera::BpSecureCamera(const ::ndk::SpAIBinder& remote) : BpCInterface(remote) {}

BpSecureCamera::~BpSecureCamera() {}

::ndk::ScopedAStatus BpSecureCamera::InitCameraHal(int32_t* result) {
  return callRemote<ISecureCamera>(
      binder, TRANSACTION_InitCameraHal, noRequestElements,
      [&](ISecureCamera& fallback) { return fallback.InitCameraHal(result); }, readResult(result));
}

::ndk::ScopedAStatus BpSecureCamera::StartCamera(int32_t value, const std::vector<uint8_t>& data,
                                                 const std::optional<NativeHandle>& handle,
                                                 int32_t* result) {
  return callRemote<ISecureCamera>(
      binder, TRANSACTION_StartCamera,
      [&](AParcel* request) -> binder_status_t {
        binder_status_t written = AParcel_writeInt32(request, value);
        if (written != STATUS_OK) return written;
        written = writeBytes(request, data);
        if (written != STATUS_OK) return written;
        return writeHandle(request, handle);
      },
      [&](ISecureCamera& fallback) { return fallback.StartCamera(value, data, handle, result); },
      readResult(result));
}

::ndk::ScopedAStatus BpSecureCamera::InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                                  const std::shared_ptr<IInfoCallback>& callback,
                                                  int32_t* result) {
  return callRemote<ISecureCamera>(
      binder, TRANSACTION_InitCameraTa,
      [&](AParcel* request) -> binder_status_t {
        binder_status_t written = AParcel_writeInt32(request, value);
        if (written != STATUS_OK) return written;
        written = writeBytes(request, data);
        if (written != STATUS_OK) return written;
        return IInfoCallback::writeToParcel(request, callback);
      },
      [&](ISecureCamera& fallback) { return fallback.InitCameraTa(value, data, callback, result); },
      readResult(result));
}

::ndk::ScopedAStatus BpSecureCamera::EndCamera(int32_t* result) {
  return callRemote<ISecureCamera>(
      binder, TRANSACTION_EndCamera, noRequestElements,
      [&](ISecureCamera& fallback) { return fallback.EndCamera(result); }, readResult(result));
}

::ndk::ScopedAStatus BpSecureCamera::SendData(int32_t value, const std::vector<uint8_t>& data,
                                              int32_t* result) {
  return callRemote<ISecureCamera>(
      binder, TRANSACTION_SendData,
      [&](AParcel* request) -> binder_status_t {
        binder_status_t written = AParcel_writeInt32(request, value);
        if (written != STATUS_OK) return written;
        return writeBytes(request, data);
      },
      [&](ISecureCamera& fallback) { return fallback.SendData(value, data, result); },
      readResult(result));
}

::ndk::ScopedAStatus BpSecureCamera::GetData(int32_t value, std::vector<uint8_t>* data,
                                             int32_t* result) {
  return callRemote<ISecureCamera>(
      binder, TRANSACTION_GetData,
      [&](AParcel* request) -> binder_status_t {
        binder_status_t written = AParcel_writeInt32(request, value);
        if (written != STATUS_OK) return written;
        // Only the count travels; the service answers with the bytes.
        if (data->size() > kMaxArrayLength) return STATUS_BAD_VALUE;
        return AParcel_writeInt32(request, static_cast<int32_t>(data->size()));
      },
      [&](ISecureCamera& fallback) { return fallback.GetData(value, data, result); },
      [&](const AParcel* parcel) -> binder_status_t {
        binder_status_t read = AParcel_readInt32(parcel, result);
        if (read != STATUS_OK) return read;
        return readBytes(parcel, data);
      });
}

::ndk::ScopedAStatus BpSecureCamera::getInterfaceVersion(int32_t* _aidl_return) {
  return internal::cachedVersion<ISecureCamera>(binder, &cached_version, _aidl_return);
}

::ndk::ScopedAStatus BpSecureCamera::getInterfaceHash(std::string* _aidl_return) {
  return internal::cachedHash<ISecureCamera>(binder, &cached_hash_mutex, &cached_hash,
                                             _aidl_return);
}

// Stub.

BnSecureCamera::BnSecureCamera() {}

BnSecureCamera::~BnSecureCamera() {}

::ndk::SpAIBinder BnSecureCamera::createBinder() {
  return internal::newStubBinder(secure_camera_class, this);
}

::ndk::ScopedAStatus BnSecureCamera::getInterfaceVersion(int32_t* _aidl_return) {
  *_aidl_return = ISecureCamera::version;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus BnSecureCamera::getInterfaceHash(std::string* _aidl_return) {
  *_aidl_return = ISecureCamera::hash;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

}  // namespace securecamera
}  // namespace hardware
}  // namespace zorva
}  // namespace vendor
}  // namespace aidl
