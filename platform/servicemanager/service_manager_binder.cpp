/*
 * Decodes service manager transactions from parcels, asks the ServiceRegistry and writes the reply
 * as a status header followed by any result. Arguments that cannot be read come back as a
 * transaction status, while exceptions travel inside the reply's header. The branches that collect
 * client notices hold noticeOrder() from the registry change until sendNotices returns, so notices
 * leave in the order of the changes behind them. A State made in newServiceManagerBinder reaches
 * onTransact as the binder's user data and is freed in onDestroy. The death of a watched service
 * comes in separately, through onServiceDied.
 */
#include "service_manager_binder.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include <mutex>
#include <new>
#include <string>

#include "client_watch.h"
#include "service_manager_protocol.h"

namespace binder_servicemanager {
namespace {

namespace codes = binder_host::service_manager;

struct State {
  ServiceRegistry* registry;
  ClientWatch* watch;
  AIBinder_DeathRecipient* deaths;
  ServiceStarter* starter;
};

// Reads the name and the service's binder that the lazy-service methods start with.
binder_status_t readNameAndService(const AParcel* in, std::string* name, ndk::SpAIBinder* service) {
  binder_status_t status = AParcel_readString(in, name, ndk::AParcel_stdStringAllocator);
  AIBinder* binder = nullptr;
  if (status == STATUS_OK) status = AParcel_readStrongBinder(in, &binder);
  // SpAIBinder takes over the reference that came with the read, so callers can return early
  // without releasing it.
  service->set(binder);
  return status;
}

// The transaction itself still succeeds: the exception sits in the status header, and the returned
// status only tells whether that header could be written.
binder_status_t writeException(AParcel* out, binder_exception_t exception) {
  ndk::ScopedAStatus status(AStatus_fromExceptionCode(exception));
  return AParcel_writeStatusHeader(out, status.get());
}

binder_status_t writeOk(AParcel* out) {
  ndk::ScopedAStatus status(AStatus_newOk());
  return AParcel_writeStatusHeader(out, status.get());
}

// One ServiceDebugInfo element (service_manager_protocol.h).
binder_status_t writeDebugInfo(AParcel* out, const ServiceRegistry::Registration& r) {
  // The size is known only after the fields are written, so a 0 holds its place until then. With
  // start 8 and end 40 the size becomes 32, which includes the four bytes of the size itself.
  int32_t start = AParcel_getDataPosition(out);
  binder_status_t status = AParcel_writeInt32(out, 0);
  if (status == STATUS_OK) {
    status = AParcel_writeString(out, r.name.data(), static_cast<int32_t>(r.name.size()));
  }
  if (status == STATUS_OK) status = AParcel_writeInt32(out, static_cast<int32_t>(r.pid));
  if (status != STATUS_OK) return status;
  int32_t end = AParcel_getDataPosition(out);
  status = AParcel_setDataPosition(out, start);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, end - start);
  // Back to the end, or the next element would overwrite this one.
  if (status == STATUS_OK) status = AParcel_setDataPosition(out, end);
  return status;
}

// The cookie names the registry, not the binder that died, so pruneDead has to look at every
// entry.
void onServiceDied(void* cookie) {
  static_cast<ServiceRegistry*>(cookie)->pruneDead();
}

void* onCreate(void* args) {
  return args;
}

void onDestroy(void* userData) {
  auto* state = static_cast<State*>(userData);
  AIBinder_DeathRecipient_delete(state->deaths);
  delete state;
}

binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                           AParcel* out) {
  auto* state = static_cast<State*>(AIBinder_getUserData(binder));
  ServiceRegistry& registry = *state->registry;
  // Codes within the range that have no case below reach the default branch and get an exception
  // instead.
  if (code < 1 || code > codes::kLastMethod) return STATUS_UNKNOWN_TRANSACTION;
  std::string name;
  binder_status_t status = STATUS_OK;
  switch (code) {
    case codes::kGetService:
    case codes::kCheckService: {
      status = AParcel_readString(in, &name, ndk::AParcel_stdStringAllocator);
      if (status != STATUS_OK) return status;
      // The uid the kernel reports for the caller, against the policy.
      if (!registry.mayFind(name, AIBinder_getCallingUid())) {
        return writeException(out, EX_SECURITY);
      }
      ndk::SpAIBinder found;
      {
        // The block ends before startFor, which can wait for a child to reach exec and would hold
        // up the other notices under this lock.
        std::lock_guard<std::mutex> order(noticeOrder());
        std::vector<ClientNotice> notices;
        found.set(registry.handOut(name, &notices));
        sendNotices(&notices);
      }
      // A client that waits (getService) has the declared service started; it finds it when
      // the service has registered.
      if (found.get() == nullptr && code == codes::kGetService && state->starter != nullptr) {
        state->starter->startFor(name);
      }
      // Finding nothing is no error: the reply is an OK header and a null binder, sent without
      // waiting for a started service to register.
      status = writeOk(out);
      if (status == STATUS_OK) status = AParcel_writeStrongBinder(out, found.get());
      return status;
    }
    case codes::kRegisterClientCallback: {
      ndk::SpAIBinder service;
      status = readNameAndService(in, &name, &service);
      AIBinder* callback = nullptr;
      if (status == STATUS_OK) status = AParcel_readStrongBinder(in, &callback);
      // Takes the reference before the status check, so the early return drops it too; the
      // registry takes its own for a callback it keeps.
      ndk::SpAIBinder ownedCallback(callback);
      if (status != STATUS_OK) return status;
      std::lock_guard<std::mutex> order(noticeOrder());
      std::vector<ClientNotice> notices;
      binder_exception_t exception = registry.addClientCallback(name, service.get(), callback,
                                                                AIBinder_getCallingPid(), &notices);
      sendNotices(&notices);
      if (exception != EX_NONE) return writeException(out, exception);
      if (state->watch != nullptr) state->watch->wake();
      return writeOk(out);
    }
    case codes::kTryUnregisterService: {
      ndk::SpAIBinder service;
      status = readNameAndService(in, &name, &service);
      if (status != STATUS_OK) return status;
      std::lock_guard<std::mutex> order(noticeOrder());
      std::vector<ClientNotice> notices;
      binder_exception_t exception =
          registry.tryUnregister(name, service.get(), AIBinder_getCallingPid(), &notices);
      // Sent before the exception is looked at, because a refusal with EX_ILLEGAL_STATE can itself
      // carry the news that clients came.
      sendNotices(&notices);
      if (exception != EX_NONE) return writeException(out, exception);
      // A lazy service on its way out: a client that waits for it meanwhile starts it again.
      if (state->starter != nullptr) state->starter->leaving(AIBinder_getCallingPid());
      return writeOk(out);
    }
    case codes::kAddService: {
      AIBinder* service = nullptr;
      int32_t allowIsolated = 0;
      int32_t dumpPriority = 0;
      status = AParcel_readString(in, &name, ndk::AParcel_stdStringAllocator);
      if (status == STATUS_OK) status = AParcel_readStrongBinder(in, &service);
      ndk::SpAIBinder owned(service);
      if (status == STATUS_OK) status = AParcel_readInt32(in, &allowIsolated);
      if (status == STATUS_OK) status = AParcel_readInt32(in, &dumpPriority);
      if (status != STATUS_OK) return status;
      binder_exception_t exception =
          registry.add(name, service, AIBinder_getCallingUid(), AIBinder_getCallingPid());
      if (exception != EX_NONE) return writeException(out, exception);
      // A local binder lives in this process, so there is no other process whose end could be
      // reported.
      if (AIBinder_isRemote(service)) {
        // Watched so that a service whose process ends is forgotten at once.
        AIBinder_linkToDeath(service, state->deaths, state->registry);
      }
      return writeOk(out);
    }
    case codes::kListServices: {
      int32_t dumpPriority = 0;
      status = AParcel_readInt32(in, &dumpPriority);
      if (status != STATUS_OK) return status;
      std::vector<std::string> names = registry.list();
      status = writeOk(out);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, static_cast<int32_t>(names.size()));
      for (const std::string& n : names) {
        if (status != STATUS_OK) break;
        status = AParcel_writeString(out, n.data(), static_cast<int32_t>(n.size()));
      }
      return status;
    }
    case codes::kIsDeclared: {
      status = AParcel_readString(in, &name, ndk::AParcel_stdStringAllocator);
      if (status != STATUS_OK) return status;
      // A caller the policy refuses gets a plain false here, not EX_SECURITY as from getService.
      bool declared = registry.mayFind(name, AIBinder_getCallingUid()) && registry.contains(name);
      status = writeOk(out);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, declared ? 1 : 0);
      return status;
    }
    case codes::kGetServiceDebugInfo: {
      // A copy, so the parcel is written without holding the registry's mutex.
      std::vector<ServiceRegistry::Registration> all = registry.registrations();
      status = writeOk(out);
      if (status == STATUS_OK) status = AParcel_writeInt32(out, static_cast<int32_t>(all.size()));
      for (const ServiceRegistry::Registration& r : all) {
        if (status != STATUS_OK) break;
        status = writeDebugInfo(out, r);
      }
      return status;
    }
    default:
      return writeException(out, EX_UNSUPPORTED_OPERATION);
  }
}

}  // namespace

AIBinder* newServiceManagerBinder(ServiceRegistry* registry, ClientWatch* watch,
                                  ServiceStarter* starter) {
  static AIBinder_Class* clazz =
      AIBinder_Class_define(codes::kDescriptor, onCreate, onDestroy, onTransact);
  if (clazz == nullptr) return nullptr;
  AIBinder_DeathRecipient* deaths = AIBinder_DeathRecipient_new(onServiceDied);
  if (deaths == nullptr) return nullptr;
  // From here the State owns the death recipient; onCreate passes the State on as user data and
  // onDestroy deletes both.
  auto* state = new (std::nothrow) State{registry, watch, deaths, starter};
  if (state == nullptr) {
    AIBinder_DeathRecipient_delete(deaths);
    return nullptr;
  }
  return AIBinder_new(clazz, state);
}

}  // namespace binder_servicemanager
