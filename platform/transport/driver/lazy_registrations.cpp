#include "lazy_registrations.h"

#include <android/binder_parcel.h>

#include <mutex>
#include <string>
#include <vector>

#include "driver_service_manager.h"
#include "seam/platform_log.h"
#include "seam/process_transport.h"
#include "service_manager_protocol.h"

namespace binder_host::driver {
namespace {

struct Followed {
  std::string instance;
  AIBinder* binder;  // +1 for the life of the process
  bool hasClients = false;
};

struct Registrations {
  std::mutex mutex;
  std::vector<Followed> followed;
  AIBinder* callback = nullptr;  // this process's IClientCallback, made at the first follow
};

Registrations& registrations() {
  static Registrations* state = new Registrations();  // used by looper threads until exit
  return *state;
}

// onClients(IBinder registered, boolean hasClients), one-way. Only the service manager holds
// this binder: it is sent nowhere else, so nobody else can call it.
binder_status_t onTransact(AIBinder* /*binder*/, transaction_code_t code, const AParcel* in,
                           AParcel* /*out*/) {
  if (code != service_manager::kOnClients) return STATUS_UNKNOWN_TRANSACTION;
  AIBinder* registered = nullptr;
  bool hasClients = false;
  binder_status_t status = AParcel_readStrongBinder(in, &registered);
  if (status == STATUS_OK) status = AParcel_readBool(in, &hasClients);
  if (status != STATUS_OK) {
    if (registered != nullptr) AIBinder_decStrong(registered);
    return status;
  }
  Registrations& state = registrations();
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    for (Followed& f : state.followed) {
      if (f.binder != registered || f.hasClients == hasClients) continue;
      f.hasClients = hasClients;
      changed = true;
    }
  }
  // A binder of another process, or one this process does not follow, changes nothing.
  if (changed) remoteClientsChanged(registered, hasClients);
  if (registered != nullptr) AIBinder_decStrong(registered);
  return STATUS_OK;
}

void* onCreate(void* args) {
  return args;
}
void onDestroy(void* /*userData*/) {}

// Under state.mutex: the process's callback binder, made once.
AIBinder* callbackLocked(Registrations& state) {
  if (state.callback == nullptr) {
    static AIBinder_Class* clazz = AIBinder_Class_define(service_manager::kClientCallbackDescriptor,
                                                         onCreate, onDestroy, onTransact);
    if (clazz != nullptr) state.callback = AIBinder_new(clazz, nullptr);
  }
  return state.callback;
}

// Under state.mutex: the followed entry of `instance`, or null.
Followed* findLocked(Registrations& state, const char* instance) {
  for (Followed& f : state.followed) {
    if (f.instance == instance) return &f;
  }
  return nullptr;
}

// Registers the callback for a followed entry; its word starts as "no client", and the service
// manager says at once if one holds the service already.
binder_status_t registerLocked(Registrations& state, Followed& f) {
  AIBinder* callback = callbackLocked(state);
  if (callback == nullptr) return STATUS_NO_MEMORY;
  f.hasClients = false;
  binder_exception_t exception = registerClientCallback(f.instance.c_str(), f.binder, callback);
  switch (exception) {
    case EX_NONE:
      return STATUS_OK;
    case EX_UNSUPPORTED_OPERATION:
      return STATUS_INVALID_OPERATION;
    default:
      logLine("the service manager refused to count the clients of \"%s\": exception %d",
              f.instance.c_str(), static_cast<int>(exception));
      return STATUS_INVALID_OPERATION;
  }
}

}  // namespace

binder_status_t followRemoteClients(AIBinder* binder, const char* instance) {
  if (binder == nullptr || instance == nullptr) return STATUS_UNEXPECTED_NULL;
  Registrations& state = registrations();
  // Held across the call: the service manager's first word may arrive on a looper thread before
  // its reply, and waits for the entry.
  std::lock_guard<std::mutex> lock(state.mutex);
  Followed* f = findLocked(state, instance);
  if (f == nullptr) {
    AIBinder_incStrong(binder);
    state.followed.push_back(Followed{instance, binder});
    f = &state.followed.back();
  } else if (f->binder != binder) {
    AIBinder_incStrong(binder);
    AIBinder_decStrong(f->binder);
    f->binder = binder;
  }
  binder_status_t status = registerLocked(state, *f);
  if (status != STATUS_OK) {
    // Not followed: it counts as held, so it is never withdrawn.
    AIBinder_decStrong(f->binder);
    state.followed.erase(state.followed.begin() + (f - state.followed.data()));
  }
  return status;
}

bool hasRemoteClients(const AIBinder* binder) {
  Registrations& state = registrations();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const Followed& f : state.followed) {
    if (f.binder == binder) return f.hasClients;
  }
  return true;
}

binder_status_t withdrawService(const char* instance) {
  if (instance == nullptr) return STATUS_UNEXPECTED_NULL;
  Registrations& state = registrations();
  AIBinder* binder = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    Followed* f = findLocked(state, instance);
    if (f == nullptr) return STATUS_NAME_NOT_FOUND;
    binder = f->binder;
    AIBinder_incStrong(binder);
  }
  binder_exception_t exception = tryUnregisterService(instance, binder);
  AIBinder_decStrong(binder);
  switch (exception) {
    case EX_NONE:
      return STATUS_OK;
    case EX_ILLEGAL_STATE:
      return STATUS_WOULD_BLOCK;  // a client holds it; the service manager says so too
    case EX_UNSUPPORTED_OPERATION:
      return STATUS_INVALID_OPERATION;
    default:
      return STATUS_FAILED_TRANSACTION;
  }
}

void restoreService(const char* instance) {
  if (instance == nullptr) return;
  Registrations& state = registrations();
  std::lock_guard<std::mutex> lock(state.mutex);
  Followed* f = findLocked(state, instance);
  if (f == nullptr) return;
  binder_exception_t added = addService(f->binder, instance);
  if (added != EX_NONE) {
    logLine("cannot register lazy service \"%s\" again: exception %d", instance,
            static_cast<int>(added));
    return;
  }
  registerLocked(state, *f);
}

}  // namespace binder_host::driver
