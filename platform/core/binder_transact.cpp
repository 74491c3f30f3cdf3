// Transactions: AIBinder_prepareTransaction, AIBinder_transact, ping and dump, and the entry point
// of transactions that a transport received (deliverIncoming).
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>

#include "binder_class.h"
#include "binder_dispatch.h"
#include "binder_object.h"
#include "calling_identity.h"
#include "command_request.h"
#include "minimum_scheduling.h"
#include "seam/binder_internal.h"
#include "seam/interface_token.h"
#include "seam/parcel_internal.h"
#include "transaction_codes.h"

namespace binder_host {
namespace {

constexpr binder_flags_t kKnownFlags = FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR;

// Sends `request` to the remote object of `proxy`.
binder_status_t transactRemote(ProxyBinder* proxy, transaction_code_t code, const AParcel& request,
                               AParcel* reply, binder_flags_t flags) {
  if (!proxy->isAlive()) return STATUS_DEAD_OBJECT;
  return proxy->connection->transact(proxy->id, code, request, reply, flags);
}

// Runs a transaction on any binder with a request the platform built itself (no target check).
binder_status_t transactInternal(AIBinder* binder, transaction_code_t code, const AParcel* request,
                                 AParcel* reply, binder_flags_t flags) {
  if (LocalBinder* local = asLocal(binder)) return dispatchLocal(local, code, request, reply);
  return transactRemote(asProxy(binder), code, *request, reply, flags);
}

}  // namespace

binder_status_t deliverIncoming(AIBinder* target, transaction_code_t code, const AParcel* in,
                                AParcel* out, binder_flags_t flags, const CallerIdentity& caller) {
  if (target == nullptr || in == nullptr || out == nullptr) return STATUS_UNEXPECTED_NULL;
  if ((flags & ~kKnownFlags) != 0) return STATUS_BAD_VALUE;
  LocalBinder* local = asLocal(target);
  // The caller's label is reported only on a binder that asked for it.
  CallerIdentity seen = caller;
  if (local == nullptr || !local->requestingSid.load(std::memory_order_acquire)) {
    seen.sid = nullptr;
  }
  CallingIdentityScope identity(seen);
  if (local == nullptr) return transactInternal(target, code, in, out, flags);
  MinimumSchedulingScope scheduling(local->minPolicy.load(std::memory_order_acquire),
                                    local->minPriority.load(std::memory_order_acquire));
  return dispatchLocal(local, code, in, out);
}

}  // namespace binder_host

using binder_host::asLocal;
using binder_host::asProxy;

extern "C" {

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
  if (in == nullptr) return STATUS_UNEXPECTED_NULL;
  *in = nullptr;
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  const AIBinder_Class* clazz = AIBinder_getClass(binder);
  if (clazz == nullptr) return STATUS_INVALID_OPERATION;
  ndk::ScopedAParcel parcel(AParcel_create());
  if (parcel.get() == nullptr) return STATUS_NO_MEMORY;
  if (clazz->interfaceToken.load(std::memory_order_acquire)) {
    binder_status_t status = binder_host::writeInterfaceToken(parcel.get(), clazz->tokenDescriptor);
    if (status != STATUS_OK) return status;
  }
  binder_host::parcelSetTarget(parcel.get(), binder);
  *in = parcel.release();
  return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
  if (out != nullptr) *out = nullptr;
  if (in == nullptr) return STATUS_UNEXPECTED_NULL;
  // The request is consumed on every path.
  ndk::ScopedAParcel request(*in);
  *in = nullptr;
  if (request.get() == nullptr || binder == nullptr || out == nullptr) {
    return STATUS_UNEXPECTED_NULL;
  }
  if ((flags & ~binder_host::kKnownFlags) != 0) return STATUS_BAD_VALUE;
  if (binder_host::parcelTarget(request.get()) != binder) return STATUS_BAD_VALUE;
  ndk::ScopedAParcel reply(AParcel_create());
  if (reply.get() == nullptr) return STATUS_NO_MEMORY;
  binder_status_t status =
      binder_host::transactInternal(binder, code, request.get(), reply.get(), flags);
  if (status != STATUS_OK) return status;
  // A one-way call has no reply; hand back an empty parcel whatever the local side wrote.
  if ((flags & FLAG_ONEWAY) != 0) {
    status = AParcel_reset(reply.get());
    if (status != STATUS_OK) return status;
  }
  status = AParcel_setDataPosition(reply.get(), 0);
  if (status != STATUS_OK) return status;
  *out = reply.release();
  return STATUS_OK;
}

binder_status_t AIBinder_ping(AIBinder* binder) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_host::ProxyBinder* proxy = asProxy(binder);
  if (proxy == nullptr) return STATUS_OK;
  ndk::ScopedAParcel request(AParcel_create());
  ndk::ScopedAParcel reply(AParcel_create());
  if (request.get() == nullptr || reply.get() == nullptr) return STATUS_NO_MEMORY;
  return binder_host::transactRemote(proxy, binder_host::kPingTransaction, *request.get(),
                                     reply.get(), 0);
}

binder_status_t AIBinder_getExtension(AIBinder* binder, AIBinder** outExt) {
  if (outExt == nullptr) return STATUS_UNEXPECTED_NULL;
  *outExt = nullptr;
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  if (binder_host::LocalBinder* local = asLocal(binder)) {
    *outExt = local->extension();
    return STATUS_OK;
  }
  // The owner answers with the extension as a (nullable) binder.
  ndk::ScopedAParcel request(AParcel_create());
  ndk::ScopedAParcel reply(AParcel_create());
  if (request.get() == nullptr || reply.get() == nullptr) return STATUS_NO_MEMORY;
  binder_status_t status = binder_host::transactRemote(
      asProxy(binder), binder_host::kExtensionTransaction, *request.get(), reply.get(), 0);
  if (status == STATUS_OK) status = AParcel_setDataPosition(reply.get(), 0);
  if (status == STATUS_OK) status = AParcel_readStrongBinder(reply.get(), outExt);
  return status;
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  if (numArgs > 0 && args == nullptr) return STATUS_UNEXPECTED_NULL;
  if (binder_host::LocalBinder* local = asLocal(binder)) {
    AIBinder_onDump onDump = local->clazz->onDump.load(std::memory_order_acquire);
    return onDump == nullptr ? STATUS_OK : onDump(binder, fd, args, numArgs);
  }
  if (fd < 0) return STATUS_BAD_VALUE;
  ndk::ScopedAParcel request(AParcel_create());
  ndk::ScopedAParcel reply(AParcel_create());
  if (request.get() == nullptr || reply.get() == nullptr) return STATUS_NO_MEMORY;
  binder_status_t status = AParcel_writeParcelFileDescriptor(request.get(), fd);
  if (status == STATUS_OK) status = binder_host::writeCommandArgs(request.get(), args, numArgs);
  if (status != STATUS_OK) return status;
  return binder_host::transactRemote(asProxy(binder), binder_host::kDumpTransaction, *request.get(),
                                     reply.get(), 0);
}

}  // extern "C"
