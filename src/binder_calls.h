// The steps that the proxies and dispatchers of both interfaces share: byte arrays on the wire, one
// synchronous transaction, turning a reply into the call's status, the answers to the version and
// hash transactions, and the proxies' cached version and hash. Private to the package library;
// nothing here is exported.
//
// Threads: every function may run on any thread at once; the hash cache is guarded by the mutex
// its caller passes, which is held across the whole fetch.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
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
namespace internal {

// Every call of the package waits for its reply and stays inside the vendor partition.
constexpr binder_flags_t kCallFlags = FLAG_PRIVATE_VENDOR;

constexpr size_t kMaxArrayLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// A byte array goes on the wire with a 32-bit count; a longer vector is refused rather than
// silently cut short.
inline binder_status_t writeBytes(AParcel* parcel, const std::vector<uint8_t>& data) {
  if (data.size() > kMaxArrayLength) return STATUS_BAD_VALUE;
  return AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(data.data()),
                                static_cast<int32_t>(data.size()));
}

// Reads a byte array into `data`, which takes exactly the length found in the parcel. A null
// array is refused.
inline binder_status_t readBytes(const AParcel* parcel, std::vector<uint8_t>* data) {
  return AParcel_readByteArray(parcel, static_cast<void*>(data),
                               ::ndk::AParcel_stdVectorAllocator<int8_t>);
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

// The registered default implementation of `Interface`, with a reference of the caller's own for
// the call.
template <typename Interface>
std::shared_ptr<Interface> registeredDefault() {
  return std::atomic_load(&Interface::default_impl);
}

// One call of a proxy of `Interface`: prepares a request on `binder`, lets `writeRequest` fill it,
// transacts `code` and lets `readOutputs` read the reply (see finishCall). A failure to prepare
// or to write ends the call with a status made from its code, before any transaction. Only when
// the remote answers that it does not know the transaction does `callDefault` hand the call to
// the registered default implementation, whose status is returned as it is.
template <typename Interface, typename WriteRequest, typename CallDefault, typename ReadOutputs>
::ndk::ScopedAStatus callRemote(const ::ndk::SpAIBinder& binder, int32_t code,
                                WriteRequest&& writeRequest, CallDefault&& callDefault,
                                ReadOutputs&& readOutputs) {
  ::ndk::ScopedAParcel request;
  binder_status_t status;
  {
    ::ndk::SpAIBinder held = binder;
    status = AIBinder_prepareTransaction(held.get(), request.getR());
  }
  if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
  status = writeRequest(request.get());
  if (status != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(status);
  ::ndk::ScopedAParcel reply;
  {
    ::ndk::SpAIBinder held = binder;
    status = AIBinder_transact(held.get(), static_cast<transaction_code_t>(code), request.getR(),
                               reply.getR(), kCallFlags);
  }
  if (status == STATUS_UNKNOWN_TRANSACTION) {
    if (std::shared_ptr<Interface> fallback = registeredDefault<Interface>()) {
      return callDefault(*fallback);
    }
  }
  return finishCall(status, reply, readOutputs);
}

inline binder_status_t noRequestElements(AParcel* /*request*/) {
  return STATUS_OK;
}

// The implementation behind a binder of the class of stub `Stub`, or null when the binder carries
// no user data or its user data holds no object. Only Stub::createBinder makes binders of that
// class, so the object is such a stub.
template <typename Stub>
std::shared_ptr<Stub> implementationOf(AIBinder* binder) {
  return std::static_pointer_cast<Stub>(::ndk::ICInterface::ICInterfaceData::getInterface(binder));
}

// Interface passing, the same for both interfaces. fromBinder: the local implementation of a
// binder of class `clazz`, else a new `Proxy` of it; null when the binder cannot serve as that
// class (a null binder, another interface, or a class the platform refused at load).
template <typename Interface, typename Proxy>
std::shared_ptr<Interface> interfaceFromBinder(const AIBinder_Class* clazz,
                                               const ::ndk::SpAIBinder& binder) {
  if (clazz == nullptr) return nullptr;
  if (!AIBinder_associateClass(binder.get(), clazz)) return nullptr;
  std::shared_ptr<::ndk::ICInterface> local =
      ::ndk::ICInterface::ICInterfaceData::getInterface(binder.get());
  if (local != nullptr) return std::static_pointer_cast<Interface>(local);
  return ::ndk::SharedRefBase::make<Proxy>(binder);
}

// Writes `instance` as one strong binder: null for a null pointer or an object without binder.
template <typename Interface>
binder_status_t writeInterface(AParcel* parcel, const std::shared_ptr<Interface>& instance) {
  if (instance == nullptr) return AParcel_writeStrongBinder(parcel, nullptr);
  ::ndk::SpAIBinder binder = instance->asBinder();
  return AParcel_writeStrongBinder(parcel, binder.get());
}

// Reads one strong binder into `*instance` through Interface::fromBinder; a failed read leaves
// `*instance` as it was.
template <typename Interface>
binder_status_t readInterface(const AParcel* parcel, std::shared_ptr<Interface>* instance) {
  ::ndk::SpAIBinder binder;
  binder_status_t code = AParcel_readStrongBinder(parcel, binder.getR());
  if (code != STATUS_OK) return code;
  *instance = Interface::fromBinder(binder);
  return STATUS_OK;
}

// Registers `impl` as the default implementation of `Interface`; false (and no change) for null.
template <typename Interface>
bool registerDefault(const std::shared_ptr<Interface>& impl) {
  if (impl == nullptr) return false;
  std::atomic_store(&Interface::default_impl, impl);
  return true;
}

// A stub's new binder of class `clazz` for `self`, marked for VINTF stability; empty when the
// platform refused the class at load.
inline ::ndk::SpAIBinder newStubBinder(const AIBinder_Class* clazz, ::ndk::ICInterface* self) {
  if (clazz == nullptr) return ::ndk::SpAIBinder();
  AIBinder* created = AIBinder_new(clazz, static_cast<void*>(self));
  if (created != nullptr) AIBinder_markVintfStability(created);
  return ::ndk::SpAIBinder(created);
}

// The reply of the version transaction: an OK status, then `version`.
inline binder_status_t writeVersionReply(AParcel* out, int32_t version) {
  ::ndk::ScopedAStatus status(AStatus_newOk());
  binder_status_t code = AParcel_writeStatusHeader(out, status.get());
  if (code != STATUS_OK) return code;
  return AParcel_writeInt32(out, version);
}

// The reply of the hash transaction: an OK status, then a copy of `interfaceHash`.
inline binder_status_t writeHashReply(AParcel* out, const std::string& interfaceHash) {
  std::string hash = interfaceHash;
  ::ndk::ScopedAStatus status(AStatus_newOk());
  binder_status_t code = AParcel_writeStatusHeader(out, status.get());
  if (code != STATUS_OK) return code;
  return AParcel_writeString(out, hash.c_str(), static_cast<int32_t>(hash.size()));
}

// A proxy's getInterfaceVersion: the cached value once a fetch has given one (-1 means none yet),
// else a transaction whose answer fills the cache; a remote that does not know the transaction is
// answered by the registered default of `Interface`, whose answer is not cached.
template <typename Interface>
::ndk::ScopedAStatus cachedVersion(const ::ndk::SpAIBinder& binder, std::atomic<int32_t>* cache,
                                   int32_t* version) {
  int32_t cached = cache->load(std::memory_order_relaxed);
  if (cached != -1) {
    *version = cached;
    return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
  }
  return callRemote<Interface>(
      binder, Interface::TRANSACTION_getInterfaceVersion, noRequestElements,
      [&](Interface& fallback) { return fallback.getInterfaceVersion(version); },
      [&](const AParcel* parcel) -> binder_status_t {
        binder_status_t read = AParcel_readInt32(parcel, version);
        if (read == STATUS_OK) cache->store(*version, std::memory_order_relaxed);
        return read;
      });
}

// A proxy's getInterfaceHash, as cachedVersion with "-1" for none yet; `mutex` guards `cache` and
// is held across the whole call, the transaction or the default's answer included.
template <typename Interface>
::ndk::ScopedAStatus cachedHash(const ::ndk::SpAIBinder& binder, std::mutex* mutex,
                                std::string* cache, std::string* hash) {
  std::lock_guard<std::mutex> lock(*mutex);
  if (*cache != "-1") {
    *hash = *cache;
    return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
  }
  return callRemote<Interface>(
      binder, Interface::TRANSACTION_getInterfaceHash, noRequestElements,
      [&](Interface& fallback) { return fallback.getInterfaceHash(hash); },
      [&](const AParcel* parcel) -> binder_status_t {
        binder_status_t read =
            AParcel_readString(parcel, static_cast<void*>(hash), ::ndk::AParcel_stdStringAllocator);
        if (read == STATUS_OK) *cache = *hash;
        return read;
      });
}

}  // namespace internal
}  // namespace securecamera
}  // namespace hardware
}  // namespace zorva
}  // namespace vendor
}  // namespace aidl
