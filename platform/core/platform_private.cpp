// The platform-private entry points (binder_platform_private.h): listing the registry (through
// the process's transport), a binder's descriptor, raw requests and shell commands.
#include "binder_platform_private.h"

#include <algorithm>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

#include "binder_class.h"
#include "binder_dispatch.h"
#include "binder_object.h"
#include "command_request.h"
#include "declared_instances.h"
#include "seam/interface_token.h"
#include "seam/parcel_internal.h"
#include "seam/process_transport.h"
#include "seam/transport_selector.h"
#include "transaction_codes.h"

extern "C" {

// Gives platform callers direct access to the registry, to a binder's descriptor and to hand-built
// requests. Registry questions go to the process's transport, while calls that take a binder may
// first ask whether it is local: a local one is answered or dispatched within the process, and any
// other is treated as a proxy that must still be alive. Text leaves through caller-supplied
// callbacks or allocators. Arguments are checked before any work starts, and a failure comes back
// as a status.
binder_status_t ABinderPlatform_listServices(ABinderPlatform_onService onService, void* context) {
  if (onService == nullptr) return STATUS_UNEXPECTED_NULL;
  std::vector<binder_host::ServiceEntry> services;
  binder_status_t status = binder_host::processTransport().listServices(&services);
  if (status != STATUS_OK) return status;
  for (const binder_host::ServiceEntry& s : services) {
    // A pid that is zero or negative is reported as -1, so the callback has one value for unknown.
    // The name points into the local vector and lasts only for the duration of the callback.
    onService(context, s.instance.c_str(), s.pid > 0 ? s.pid : -1);
  }
  return STATUS_OK;
}

}  // extern "C"

namespace {

// Hands `text` to a string allocator of AParcel_readString's kind.
binder_status_t copyOut(const std::string& text, void* stringData,
                        AParcel_stringAllocator allocator) {
  char* buffer = nullptr;
  // The requested length includes the terminator: "abc" asks for 4 bytes, and empty text still
  // asks for 1.
  if (!allocator(stringData, static_cast<int32_t>(text.size() + 1), &buffer)) {
    return STATUS_NO_MEMORY;
  }
  // An allocator may report success and still leave the buffer null, which counts as an allocation
  // failure.
  if (buffer == nullptr) return STATUS_NO_MEMORY;
  // std::string::copy writes no terminator, so the next line adds it in the extra byte requested
  // above.
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  return STATUS_OK;
}

}  // namespace

extern "C" {

// Looks the instance up once, without waiting. The allocator is called only when the lookup fails,
// to carry the reason out, yet it is required on every call because the outcome is not known
// beforehand.
binder_status_t ABinderPlatform_lookUpService(const char* instance, AIBinder** binder,
                                              void* reasonData, AParcel_stringAllocator allocator) {
  if (binder == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
  std::string reason;
  binder_status_t status = binder_host::processTransport().lookUpService(
      instance, binder, &reason, binder_host::ProcessTransport::LookUp::kNow);
  if (status == STATUS_OK) return STATUS_OK;
  binder_status_t copied = copyOut(reason, reasonData, allocator);
  // The lookup's own status is returned if the reason could be delivered; otherwise the copy's
  // failure replaces it, so a caller that sees the lookup status can rely on having the reason.
  return copied == STATUS_OK ? status : copied;
}

binder_status_t ABinderPlatform_listDeclaredInstances(ABinderPlatform_onDeclared onDeclared,
                                                      void* context) {
  if (onDeclared == nullptr) return STATUS_UNEXPECTED_NULL;
  std::vector<std::string> names;
  for (const binder_host::DeclaredInstance& declared : binder_host::declaredInstances()) {
    names.push_back(declared.interface + "/" + declared.instance);
  }
  // std::unique removes only neighbouring duplicates, so the sort must come first. If two entries
  // both give "a.IFoo/default", the callback hears it once, and names arrive in sorted order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) onDeclared(context, name.c_str());
  return STATUS_OK;
}

// A local binder's descriptor is read from its class without a call. For a proxy the remote side
// may have to supply it, so this path can fail with the peer.
binder_status_t ABinderPlatform_getInterfaceDescriptor(AIBinder* binder, void* stringData,
                                                       AParcel_stringAllocator allocator) {
  if (binder == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
  std::string descriptor;
  if (binder_host::LocalBinder* local = binder_host::asLocal(binder)) {
    descriptor = local->clazz->descriptor;
  } else {
    binder_host::ProxyBinder* proxy = binder_host::asProxy(binder);
    if (!proxy->isAlive()) return STATUS_DEAD_OBJECT;
    if (!proxy->remoteDescriptor(&descriptor)) {
      // The peer may have died while it was being asked, so liveness is checked again to tell a
      // dead process from a live one that gave no usable descriptor.
      return proxy->isAlive() ? STATUS_BAD_VALUE : STATUS_DEAD_OBJECT;
    }
  }
  return copyOut(descriptor, stringData, allocator);
}

// Creates an empty request parcel tied to the binder it is meant for, with no interface token. The
// output is cleared before the binder is checked, so a failure past the first check leaves null
// there; on success the parcel belongs to the caller.
binder_status_t ABinderPlatform_prepareRawTransaction(AIBinder* binder, AParcel** in) {
  if (in == nullptr) return STATUS_UNEXPECTED_NULL;
  *in = nullptr;
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  AParcel* parcel = AParcel_create();
  if (parcel == nullptr) return STATUS_NO_MEMORY;
  binder_host::parcelSetTarget(parcel, binder);
  *in = parcel;
  return STATUS_OK;
}

binder_status_t ABinderPlatform_prepareTransactionWithToken(AIBinder* binder,
                                                            const char* descriptor, AParcel** in) {
  if (descriptor == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_status_t status = ABinderPlatform_prepareRawTransaction(binder, in);
  if (status != STATUS_OK) return status;
  // The token is written into the still empty parcel, so it precedes whatever the caller adds
  // afterwards.
  status = binder_host::writeInterfaceToken(*in, std::string(descriptor));
  if (status != STATUS_OK) {
    // The caller never receives a half-prepared request: the parcel is freed here and the output
    // cleared.
    AParcel_delete(*in);
    *in = nullptr;
  }
  return status;
}

// Sends a shell command as one synchronous transaction. The request holds the three descriptors in
// the order in, out, err and then the arguments, and the receiver has to read them in that order.
// The reply parcel is dropped on return, so the caller learns only the status.
binder_status_t ABinderPlatform_shellCommand(AIBinder* binder, int in, int out, int err,
                                             const char** argv, uint32_t argc) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  // A null argv is accepted as long as argc is 0, which sends a command without arguments.
  if (argc > 0 && argv == nullptr) return STATUS_UNEXPECTED_NULL;
  if (in < 0 || out < 0 || err < 0) return STATUS_BAD_VALUE;
  ndk::ScopedAParcel request(AParcel_create());
  ndk::ScopedAParcel reply(AParcel_create());
  if (request.get() == nullptr || reply.get() == nullptr) return STATUS_NO_MEMORY;
  binder_status_t status = STATUS_OK;
  for (int fd : {in, out, err}) {
    // After the first failed write the remaining ones are skipped, so the first error is the one
    // returned.
    if (status == STATUS_OK) status = AParcel_writeParcelFileDescriptor(request.get(), fd);
  }
  if (status == STATUS_OK) status = binder_host::writeCommandArgs(request.get(), argv, argc);
  if (status != STATUS_OK) return status;
  // A local binder is dispatched directly on the calling thread and needs no connection; only a
  // proxy has one to transact on.
  if (binder_host::LocalBinder* local = binder_host::asLocal(binder)) {
    return binder_host::dispatchLocal(local, binder_host::kShellCommandTransaction, request.get(),
                                      reply.get());
  }
  binder_host::ProxyBinder* proxy = binder_host::asProxy(binder);
  if (!proxy->isAlive()) return STATUS_DEAD_OBJECT;
  return proxy->connection->transact(proxy->id, binder_host::kShellCommandTransaction,
                                     *request.get(), reply.get(), 0);
}

binder_status_t ABinderPlatform_becomeContextManager(AIBinder* binder) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  return binder_host::processTransport().becomeContextManager(binder);
}

binder_status_t ABinderPlatform_getStrongReferenceCount(AIBinder* binder, uint32_t* count) {
  if (binder == nullptr || count == nullptr) return STATUS_UNEXPECTED_NULL;
  return binder_host::processTransport().strongReferenceCount(binder, count);
}

}  // extern "C"
