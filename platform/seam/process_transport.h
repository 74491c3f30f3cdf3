// The process-level seam between the binder API and the way this process reaches other
// processes: the service registry (AServiceManager_*) and the thread pool (ABinderProcess_*).
//
// Beside it, transport.h's Connection carries the calls of one peer. A transport provides both:
// the socket transport (socket/socket_process_transport.h) and the kernel binder driver
// (driver/driver_process_transport.h). transport_selector.h picks one per process; nothing else
// outside socket/ and driver/ knows which.
//
// Ownership: addService borrows `binder` (the transport keeps its own reference while the name
// is registered); every AIBinder* returned carries +1 for the caller. Threads: every method may be
// called from any thread at once.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace binder_host {

// One registered name, as listServices reports it.
struct ServiceEntry {
  std::string instance;
  // The process serving the name, where the transport can tell; 0 otherwise.
  pid_t pid = 0;
};

class ProcessTransport {
 public:
  virtual ~ProcessTransport() = default;

  // The registry.
  // EX_NONE once `instance` names `binder`; EX_NULL_POINTER for a null argument,
  // EX_ILLEGAL_ARGUMENT for a name the registry refuses, EX_ILLEGAL_STATE while another process
  // serves the name, or another exception of the registry.
  virtual binder_exception_t addService(AIBinder* binder, const char* instance) = 0;
  // addService with AServiceManager_AddServiceFlag bits, which the registry keeps where it has a
  // meaning for them.
  virtual binder_exception_t addServiceWithFlags(AIBinder* binder, const char* instance,
                                                 uint32_t flags) = 0;
  // The binder registered as `instance` now (+1 in `*binder`), or null at once with the reason
  // in `reason` (naming the registry searched) and the status: STATUS_NAME_NOT_FOUND (nobody
  // serves the name), STATUS_PERMISSION_DENIED (the policy refused this process),
  // STATUS_NO_INIT (the registry cannot be read or reached), STATUS_BAD_VALUE (a name the
  // registry refuses), or another error of the transport. Says nothing on stderr. With
  // LookUp::kWaiting the caller waits for the name (getService): a registry that starts declared
  // services on demand starts the one for `instance` if nobody serves it.
  enum class LookUp { kNow, kWaiting };
  virtual binder_status_t lookUpService(const char* instance, AIBinder** binder,
                                        std::string* reason, LookUp how) = 0;
  // True if a service is registered as `instance` now.
  virtual bool isDeclared(const char* instance) = 0;
  // Every registered name, sorted by instance.
  virtual binder_status_t listServices(std::vector<ServiceEntry>* entries) = 0;

  // Lazy services (lazy_services.cpp decides when; the transport does what it is told).
  // Starts following whether other processes hold `binder`, registered as `instance`: from now
  // on hasRemoteClients answers for it, and remoteClientsChanged tells each change. STATUS_OK, or
  // STATUS_INVALID_OPERATION where the transport (or the registry behind it) cannot tell: lazy
  // services then persist.
  virtual binder_status_t followRemoteClients(AIBinder* binder, const char* instance) = 0;
  // True while another process holds a reference to `binder` (a client of it). For a binder the
  // transport does not follow it answers true, so that nothing is withdrawn from under a client.
  virtual bool hasRemoteClients(const AIBinder* binder) = 0;
  // Stops handing out `instance` to new clients and returns STATUS_OK: a client that connects or
  // asks meanwhile waits for the next start of the service or is told the name is gone, and is
  // never handed a binder of this process. STATUS_WOULD_BLOCK when the registry refused because a
  // client holds the service now (it is then told as a change), STATUS_NAME_NOT_FOUND if this
  // process does not serve the name, STATUS_INVALID_OPERATION where the transport cannot
  // withdraw names.
  virtual binder_status_t withdrawService(const char* instance) = 0;
  // Hands out `instance` again after withdrawService.
  virtual void restoreService(const char* instance) = 0;

  // For a registry that serves the other processes of the transport (binder-servicemanager over
  // the driver): how many strong references all processes together hold on the object behind
  // proxy `binder`, this process's own included. STATUS_INVALID_OPERATION for a local binder or
  // where the transport cannot tell, STATUS_PERMISSION_DENIED where it answers only the registry,
  // STATUS_DEAD_OBJECT when the object is gone.
  virtual binder_status_t strongReferenceCount(const AIBinder* binder, uint32_t* count) = 0;

  // The thread pool.
  // False once the pool has started (the count is then kept) or where the transport cannot
  // serve at all.
  virtual bool setThreadPoolMaxThreadCount(uint32_t count) = 0;
  virtual void startThreadPool() = 0;
  virtual bool isThreadPoolStarted() = 0;
  // Serves on the calling thread; returns only if the transport cannot serve any longer.
  virtual void joinThreadPool() = 0;

  // Serving from the process's own poll loop instead of a pool (ABinderProcess_setupPolling):
  // `*fd` becomes readable when work waits; handlePolledCommands does it on the calling thread.
  // STATUS_OK, or STATUS_INVALID_OPERATION where the process cannot serve this way (a thread
  // pool already serves it), STATUS_NO_INIT when the transport cannot be opened.
  virtual binder_status_t setupPolling(int* fd) = 0;
  virtual binder_status_t handlePolledCommands() = 0;

  // Makes `binder` the registry of every process of the transport (binder-servicemanager).
  // STATUS_INVALID_OPERATION where the transport has no such role, STATUS_NO_INIT when the
  // transport cannot be opened, STATUS_ALREADY_EXISTS when another process already holds it,
  // STATUS_PERMISSION_DENIED when the transport refuses this process the role.
  virtual binder_status_t becomeContextManager(AIBinder* binder) = 0;
};

// Implemented by the core (lazy_services.cpp): a transport calls it when another process's
// first reference to `binder` arrived (`hasClients` true) or its last one went (false). Cheap and
// non-blocking: it only wakes the thread that watches lazy services, which also learns of a
// client that came and went before it looked; it may be called with the transport's locks held.
void remoteClientsChanged(const AIBinder* binder, bool hasClients);

// Asks `transport` for `instance` until it appears or `limit` passes (zero: no limit); +1 or
// null. The one wait of the registry, whatever the transport. A refusal is said on stderr at
// the first try, the reason of the last try when the wait gives up.
AIBinder* waitForService(ProcessTransport& transport, const char* instance,
                         std::chrono::steady_clock::duration limit);

}  // namespace binder_host
