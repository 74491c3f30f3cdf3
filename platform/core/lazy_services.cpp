// Lazy services: AServiceManager_registerLazyService and its companions.
//
// One watcher thread per process follows whether another process holds any of the lazy services
// (the transport's hasRemoteClients, woken by remoteClientsChanged). When the first client comes
// it tells the active-services callback (true). When no client has held any of them for the grace
// period (BINDER_LAZY_GRACE_MS, default 5000 ms) it tells the callback (false, only after a true);
// unless the callback handled it or the services persist, it withdraws every lazy name
// (tryUnregister) and, if no client came back in between, leaves the process with exit status 0.
// A client that arrives while the names are withdrawn is never handed this process's binder: it
// waits for the next start of the service (socket activation) or does not find the name.
//
// Two locks: `signal` guards only the wake-up flag, so that a transport may call
// remoteClientsChanged with its own locks held; `mutex` guards the rest and is held while the
// transport is asked about its clients (never the other way round).
#include <android/binder_manager.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "seam/platform_log.h"
#include "seam/platform_thread.h"
#include "seam/process_transport.h"
#include "seam/transport_selector.h"

namespace binder_host {
namespace {

constexpr long kDefaultGraceMs = 5000;
constexpr long kMaxGraceMs = 24L * 3600 * 1000;

using Clock = std::chrono::steady_clock;

// BINDER_LAZY_GRACE_MS, read once: milliseconds from 0 to a day; anything else is the default,
// said once on stderr.
std::chrono::milliseconds gracePeriod() {
  static const std::chrono::milliseconds grace = [] {
    const char* text = std::getenv("BINDER_LAZY_GRACE_MS");
    if (text == nullptr || *text == '\0') return std::chrono::milliseconds(kDefaultGraceMs);
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > kMaxGraceMs) {
      logLine(
          "BINDER_LAZY_GRACE_MS=\"%s\" is not a number of milliseconds from 0 to %ld; using %ld",
          text, kMaxGraceMs, kDefaultGraceMs);
      return std::chrono::milliseconds(kDefaultGraceMs);
    }
    return std::chrono::milliseconds(value);
  }();
  return grace;
}

struct LazyService {
  std::string instance;
  AIBinder* binder = nullptr;  // strong reference for the life of the process
};

struct LazyState {
  // Guards `changed` alone (see the file comment).
  std::mutex signal;
  std::condition_variable wake;
  bool changed = false;
  bool arrived = false;  // a client came since the watcher last looked

  std::mutex mutex;
  std::vector<LazyService> services;
  bool persist = false;
  bool (*callback)(bool hasClients, void* context) = nullptr;
  void* context = nullptr;
  bool toldClients = false;      // the callback's last word was "clients came"
  bool callbackHandled = false;  // the callback took the last "clients gone"
  bool withdrawn = false;
  bool watching = false;
};

LazyState& lazyState() {
  static LazyState* state = new LazyState();  // used by the watcher until the process exits
  return *state;
}

void poke() {
  LazyState& state = lazyState();
  {
    std::lock_guard<std::mutex> lock(state.signal);
    state.changed = true;
  }
  state.wake.notify_one();
}

// Under state.mutex.
bool anyClientLocked(LazyState& state) {
  ProcessTransport& transport = processTransport();
  for (const LazyService& service : state.services) {
    if (transport.hasRemoteClients(service.binder)) return true;
  }
  return false;
}

// Under state.mutex.
bool tryUnregisterLocked(LazyState& state) {
  if (state.withdrawn) return true;
  if (anyClientLocked(state)) return false;
  ProcessTransport& transport = processTransport();
  size_t done = 0;
  for (; done < state.services.size(); ++done) {
    binder_status_t status = transport.withdrawService(state.services[done].instance.c_str());
    if (status == STATUS_OK) continue;
    // STATUS_WOULD_BLOCK: the registry saw a client arrive, which the transport tells.
    if (status != STATUS_WOULD_BLOCK) {
      logLine("cannot withdraw lazy service \"%s\": status %d",
              state.services[done].instance.c_str(), static_cast<int>(status));
    }
    break;
  }
  // A client that was handed a binder before its name was withdrawn counts now.
  if (done < state.services.size() || anyClientLocked(state)) {
    for (size_t i = 0; i < done; ++i) transport.restoreService(state.services[i].instance.c_str());
    return false;
  }
  state.withdrawn = true;
  return true;
}

// Under state.mutex.
void reRegisterLocked(LazyState& state) {
  if (!state.withdrawn) return;
  for (const LazyService& service : state.services) {
    processTransport().restoreService(service.instance.c_str());
  }
  state.withdrawn = false;
}

// Calls the callback without state.mutex (it may call AServiceManager_* itself); true if it
// handled the change.
bool tell(LazyState& state, std::unique_lock<std::mutex>& lock, bool hasClients) {
  auto callback = state.callback;
  void* context = state.context;
  if (callback == nullptr) return false;
  lock.unlock();
  bool handled = callback(hasClients, context);
  lock.lock();
  return handled;
}

void watch() {
  LazyState& state = lazyState();
  // Since when no client holds any lazy service (`idle`); a fresh service starts idle.
  bool idle = true;
  Clock::time_point idleSince = Clock::now();
  for (;;) {
    bool came = false;
    {
      std::unique_lock<std::mutex> lock(state.signal);
      if (idle) {
        state.wake.wait_until(lock, idleSince + gracePeriod(), [&] { return state.changed; });
      } else {
        state.wake.wait(lock, [&] { return state.changed; });
      }
      state.changed = false;
      came = state.arrived;
      state.arrived = false;
    }
    std::unique_lock<std::mutex> lock(state.mutex);
    const bool held = anyClientLocked(state);
    if (came || held) {
      state.callbackHandled = false;
      if (!state.toldClients) {
        state.toldClients = true;
        tell(state, lock, true);
      }
    }
    if (held) {
      idle = false;
      continue;
    }
    if (!idle || came) {
      // The last client went (perhaps one that came and went before this thread looked).
      idle = true;
      idleSince = Clock::now();
      continue;
    }
    if (Clock::now() < idleSince + gracePeriod()) continue;
    // Idle for the whole grace period: decided once, until the next client comes and goes.
    idle = false;
    if (state.toldClients) {
      state.toldClients = false;
      state.callbackHandled = tell(state, lock, false);
    }
    // The callback that handled it decides until the next client comes.
    if (state.callbackHandled || state.persist || state.withdrawn) continue;
    if (!tryUnregisterLocked(state)) {
      // A client came back meanwhile: its arrival woke us, and it is told on the next round.
      continue;
    }
    logLine("no client held the lazy services for %lld ms: withdrawn, exiting",
            static_cast<long long>(gracePeriod().count()));
    std::fflush(nullptr);
    // quick_exit: the other threads of the process may still run, static destructors must not.
    std::quick_exit(EXIT_SUCCESS);
  }
}

}  // namespace

void remoteClientsChanged(const AIBinder* /*binder*/, bool hasClients) {
  LazyState& state = lazyState();
  // Only a process with lazy services has a watcher to wake.
  {
    std::lock_guard<std::mutex> lock(state.signal);
    if (!state.watching) return;
    state.changed = true;
    if (hasClients) state.arrived = true;
  }
  state.wake.notify_one();
}

}  // namespace binder_host

extern "C" {

binder_status_t AServiceManager_registerLazyService(AIBinder* binder, const char* instance) {
  using namespace binder_host;
  if (binder == nullptr || instance == nullptr) return STATUS_UNEXPECTED_NULL;
  LazyState& state = lazyState();
  std::lock_guard<std::mutex> lock(state.mutex);
  binder_exception_t added = processTransport().addService(binder, instance);
  switch (added) {
    case EX_NONE:
      break;
    case EX_NULL_POINTER:
      return STATUS_UNEXPECTED_NULL;
    case EX_ILLEGAL_ARGUMENT:
      return STATUS_BAD_VALUE;
    case EX_ILLEGAL_STATE:
      return STATUS_ALREADY_EXISTS;
    case EX_SECURITY:
      return STATUS_PERMISSION_DENIED;
    case EX_TRANSACTION_FAILED:
      return STATUS_FAILED_TRANSACTION;
    default:
      return STATUS_UNKNOWN_ERROR;
  }
  bool known = false;
  for (LazyService& service : state.services) {
    if (service.instance != instance) continue;
    known = true;
    AIBinder_incStrong(binder);
    AIBinder_decStrong(service.binder);
    service.binder = binder;
  }
  if (!known) {
    AIBinder_incStrong(binder);
    state.services.push_back(LazyService{instance, binder});
  }
  if (processTransport().followRemoteClients(binder, instance) != STATUS_OK) {
    static std::once_flag told;
    std::call_once(told, [] {
      logLine(
          "this transport cannot tell when a lazy service has no client: lazy services persist");
    });
    return STATUS_OK;
  }
  bool start = false;
  {
    std::lock_guard<std::mutex> signalLock(state.signal);
    start = !state.watching;
    state.watching = true;
  }
  if (start && !startPlatformThread("lazy", watch)) {
    logLine("no thread to watch the clients of lazy services: \"%s\" stays registered", instance);
  }
  poke();
  return STATUS_OK;
}

void AServiceManager_forceLazyServicesPersist(bool persist) {
  binder_host::LazyState& state = binder_host::lazyState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.persist = persist;
  }
  binder_host::poke();
}

void AServiceManager_setActiveServicesCallback(bool (*callback)(bool hasClients, void* context),
                                               void* context) {
  binder_host::LazyState& state = binder_host::lazyState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.callback = callback;
  state.context = context;
}

bool AServiceManager_tryUnregister(void) {
  binder_host::LazyState& state = binder_host::lazyState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return binder_host::tryUnregisterLocked(state);
}

void AServiceManager_reRegister(void) {
  binder_host::LazyState& state = binder_host::lazyState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    binder_host::reRegisterLocked(state);
  }
  binder_host::poke();
}

}  // extern "C"
