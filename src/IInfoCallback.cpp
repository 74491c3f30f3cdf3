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

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aidl {
namespace vendor {
namespace zorva {
namespace hardware {
namespace securecamera {

namespace {

// Every call of the package waits for its reply and stays inside the vendor partition.
constexpr binder_flags_t kCallFlags = FLAG_PRIVATE_VENDOR;

// A byte array goes on the wire with a 32-bit count; a longer vector is refused rather than
// silently cut short.
binder_status_t writeBytes(AParcel* parcel, const std::vector<uint8_t>& data) {
  if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return STATUS_BAD_VALUE;
  }
  return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data.data()),
                                static_cast<int32_t>(data.size()));
}

// Reads a byte array into `data`, which takes exactly the length found in the parcel. A null
// array is refused.
binder_status_t readBytes(const AParcel* parcel, std::vector<uint8_t>* data) {
  return AParcel_readByteArray(parcel, static_cast<void*>(data),
                               ::ndk::AParcel_stdVectorAllocator<int8_t>);
}

// Prepares a request on `binder`, lets `writeRequest` fill it and transacts `code`. Returns the
// first failing code; on STATUS_OK `*reply` holds the reply.
template <typename WriteRequest>
binder_status_t transactOnce(const ::ndk::SpAIBinder& binder, int32_t code,
                             WriteRequest&& writeRequest, ::ndk::ScopedAParcel* reply) {
  ::ndk::ScopedAParcel request;
  binder_status_t status;
  {
    ::ndk::SpAIBinder held = binder;
    status = AIBinder_prepareTransaction(held.get(), request.getR());
  }
  if (status != STATUS_OK) return status;
  status = writeRequest(request.get());
  if (status != STATUS_OK) return status;
  ::ndk::SpAIBinder held = binder;
  return AIBinder_transact(held.get(), static_cast<transaction_code_t>(code), request.getR(),
                           reply->getR(), kCallFlags);
}

// Turns the transaction's code and reply into the call's status: a failure code becomes a status
// made from it; an error status from the remote is returned as sent, with no output read;
// otherwise `readOutputs` reads the outputs and its code becomes the status.
template <typename ReadOutputs>
::ndk::ScopedAStatus finishCall(binder_status_t code, const ::ndk::ScopedAParcel& reply,
                                ReadOutputs&& readOutputs) {
  if (code != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(code);
  ::ndk::ScopedAStatus remote;
  code = AParcel_readStatusHeader(reply.get(), remote.getR());
  if (code != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(code);
  if (!AStatus_isOk(remote.get())) return remote;
  return ::ndk::ScopedAStatus::fromStatus(readOutputs(reply.get()));
}

binder_status_t noRequestElements(AParcel* /*request*/) {
  return STATUS_OK;
}

binder_status_t noReplyElements(const AParcel* /*reply*/) {
  return STATUS_OK;
}

// The registered default implementation, with a reference of the caller's own for the call.
std::shared_ptr<IInfoCallback> registeredDefault() {
  return std::atomic_load(&IInfoCallback::default_impl);
}

// The implementation behind a binder of this interface, or null when the binder carries no user
// data or its user data holds no object.
std::shared_ptr<BnInfoCallback> implementationOf(AIBinder* binder) {
  // Only BnInfoCallback::createBinder makes binders of this class, so the object is a stub of
  // this interface.
  return std::static_pointer_cast<BnInfoCallback>(
      ::ndk::ICInterface::ICInterfaceData::getInterface(binder));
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

binder_status_t dispatchGetInterfaceVersion(AParcel* out) {
  ::ndk::ScopedAStatus status(AStatus_newOk());
  binder_status_t code = AParcel_writeStatusHeader(out, status.get());
  if (code != STATUS_OK) return code;
  return AParcel_writeInt32(out, IInfoCallback::version);
}

binder_status_t dispatchGetInterfaceHash(AParcel* out) {
  std::string hash = IInfoCallback::hash;
  ::ndk::ScopedAStatus status(AStatus_newOk());
  binder_status_t code = AParcel_writeStatusHeader(out, status.get());
  if (code != STATUS_OK) return code;
  return AParcel_writeString(out, hash.c_str(), static_cast<int32_t>(hash.size()));
}

}  // namespace

// Serves every transaction that arrives on a binder of IInfoCallback. Takes no lock: concurrent
// transactions reach the implementation concurrently.
static binder_status_t _aidl_vendor_zorva_hardware_securecamera_IInfoCallback_onTransact(
    AIBinder* binder, transaction_code_t code, const AParcel* in, AParcel* out) {
  // Held until the transaction ends, so the implementation outlives the call.
  std::shared_ptr<BnInfoCallback> impl = implementationOf(binder);
  switch (code) {
    case IInfoCallback::TRANSACTION_onReceiveCameraInfo:
      return dispatchOnReceiveCameraInfo(impl.get(), in, out);
    case IInfoCallback::TRANSACTION_getInterfaceVersion:
      return dispatchGetInterfaceVersion(out);
    case IInfoCallback::TRANSACTION_getInterfaceHash:
      return dispatchGetInterfaceHash(out);
    default:
      return STATUS_UNKNOWN_TRANSACTION;
  }
}

// Identity and load-time registration. The order of the definitions below is the order of
// registration at load and, reversed, of release at unload: the hash (made under its one-time
// guard by the inline member's initialisation, which precedes everything defined here), the
// binder class, then the registry of default implementations.

const char* IInfoCallback::descriptor = "vendor.zorva.hardware.securecamera.IInfoCallback";

static AIBinder_Class* defineInfoCallbackClass() {
  AIBinder_Class* clazz = AIBinder_Class_define(
      IInfoCallback::descriptor, ::ndk::ICInterface::ICInterfaceData::onCreate,
      ::ndk::ICInterface::ICInterfaceData::onDestroy,
      _aidl_vendor_zorva_hardware_securecamera_IInfoCallback_onTransact);
  if (clazz != nullptr) {
    AIBinder_Class_setOnDump(clazz, ::ndk::ICInterface::ICInterfaceData::onDump);
    AIBinder_Class_setHandleShellCommand(clazz,
                                         ::ndk::ICInterface::ICInterfaceData::handleShellCommand);
  }
  return clazz;
}

// Null when the platform refused the class; then no binder of this interface can be made and
// fromBinder answers null. Never released.
static AIBinder_Class* const info_callback_class = defineInfoCallbackClass();

std::shared_ptr<IInfoCallback> IInfoCallback::default_impl;

// Interface class.

IInfoCallback::IInfoCallback() {}

IInfoCallback::~IInfoCallback() {}

bool IInfoCallback::setDefaultImpl(const std::shared_ptr<IInfoCallback>& impl) {
  if (impl == nullptr) return false;
  std::atomic_store(&default_impl, impl);
  return true;
}

const std::shared_ptr<IInfoCallback>& IInfoCallback::getDefaultImpl() {
  return default_impl;
}

// Interface passing.

std::shared_ptr<IInfoCallback> IInfoCallback::fromBinder(const ::ndk::SpAIBinder& binder) {
  if (info_callback_class == nullptr) return nullptr;
  if (!AIBinder_associateClass(binder.get(), info_callback_class)) return nullptr;
  std::shared_ptr<::ndk::ICInterface> local =
      ::ndk::ICInterface::ICInterfaceData::getInterface(binder.get());
  if (local != nullptr) return std::static_pointer_cast<IInfoCallback>(local);
  return ::ndk::SharedRefBase::make<BpInfoCallback>(binder);
}

binder_status_t IInfoCallback::writeToParcel(AParcel* parcel,
                                             const std::shared_ptr<IInfoCallback>& instance) {
  if (instance == nullptr) return AParcel_writeStrongBinder(parcel, nullptr);
  ::ndk::SpAIBinder binder = instance->asBinder();
  return AParcel_writeStrongBinder(parcel, binder.get());
}

binder_status_t IInfoCallback::readFromParcel(const AParcel* parcel,
                                              std::shared_ptr<IInfoCallback>* instance) {
  ::ndk::SpAIBinder binder;
  binder_status_t code = AParcel_readStrongBinder(parcel, binder.getR());
  if (code != STATUS_OK) return code;
  *instance = fromBinder(binder);
  return STATUS_OK;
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
  ::ndk::ScopedAParcel reply;
  binder_status_t code = transactOnce(
      binder, TRANSACTION_onReceiveCameraInfo,
      [&](AParcel* request) -> binder_status_t {
        binder_status_t written = AParcel_writeInt32(request, first);
        if (written != STATUS_OK) return written;
        written = AParcel_writeInt32(request, second);
        if (written != STATUS_OK) return written;
        return writeBytes(request, data);
      },
      &reply);
  if (code == STATUS_UNKNOWN_TRANSACTION) {
    if (std::shared_ptr<IInfoCallback> fallback = registeredDefault()) {
      return fallback->onReceiveCameraInfo(first, second, data);
    }
  }
  return finishCall(code, reply, noReplyElements);
}

::ndk::ScopedAStatus BpInfoCallback::getInterfaceVersion(int32_t* _aidl_return) {
  int32_t cached = cached_version.load(std::memory_order_relaxed);
  if (cached != -1) {
    *_aidl_return = cached;
    return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
  }
  ::ndk::ScopedAParcel reply;
  binder_status_t code =
      transactOnce(binder, TRANSACTION_getInterfaceVersion, noRequestElements, &reply);
  if (code == STATUS_UNKNOWN_TRANSACTION) {
    if (std::shared_ptr<IInfoCallback> fallback = registeredDefault()) {
      return fallback->getInterfaceVersion(_aidl_return);
    }
  }
  return finishCall(code, reply, [&](const AParcel* parcel) -> binder_status_t {
    binder_status_t read = AParcel_readInt32(parcel, _aidl_return);
    if (read == STATUS_OK) cached_version.store(*_aidl_return, std::memory_order_relaxed);
    return read;
  });
}

::ndk::ScopedAStatus BpInfoCallback::getInterfaceHash(std::string* _aidl_return) {
  std::lock_guard<std::mutex> lock(cached_hash_mutex);
  if (cached_hash != "-1") {
    *_aidl_return = cached_hash;
    return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
  }
  ::ndk::ScopedAParcel reply;
  binder_status_t code =
      transactOnce(binder, TRANSACTION_getInterfaceHash, noRequestElements, &reply);
  if (code == STATUS_UNKNOWN_TRANSACTION) {
    if (std::shared_ptr<IInfoCallback> fallback = registeredDefault()) {
      return fallback->getInterfaceHash(_aidl_return);
    }
  }
  return finishCall(code, reply, [&](const AParcel* parcel) -> binder_status_t {
    binder_status_t read = AParcel_readString(parcel, static_cast<void*>(_aidl_return),
                                              ::ndk::AParcel_stdStringAllocator);
    if (read == STATUS_OK) cached_hash = *_aidl_return;
    return read;
  });
}

// Stub.

BnInfoCallback::BnInfoCallback() {}

BnInfoCallback::~BnInfoCallback() {}

::ndk::SpAIBinder BnInfoCallback::createBinder() {
  if (info_callback_class == nullptr) return ::ndk::SpAIBinder();
  AIBinder* created =
      AIBinder_new(info_callback_class, static_cast<void*>(static_cast<::ndk::ICInterface*>(this)));
  if (created != nullptr) AIBinder_markVintfStability(created);
  return ::ndk::SpAIBinder(created);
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
