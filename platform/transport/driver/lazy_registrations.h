// Lazy services over the driver: what binder-servicemanager says of their clients.
//
// The kernel counts the strong references on each node, and only the context manager may read
// the counts, so binder-servicemanager watches the handles of the lazy services registered with
// it and tells the registering process through an android.os.IClientCallback (onClients) when
// other processes start or stop holding one. This keeps what it last said per service and passes
// each change to the watcher of lazy services (remoteClientsChanged). Withdrawing a name is
// tryUnregisterService, which the service manager refuses while a client holds the service;
// restoring it is addService and registerClientCallback again.
//
// Ownership: each followed binder is kept (+1) for the life of the process, as the lazy services
// keep theirs. Threads: any thread; the callback's calls arrive on looper threads.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

namespace binder_host::driver {

// ProcessTransport::followRemoteClients: registers the process's client callback for
// `instance`. STATUS_INVALID_OPERATION when the service manager does not count clients.
binder_status_t followRemoteClients(AIBinder* binder, const char* instance);
// The service manager's last word on `binder`: false until it says a client came; true for a
// binder that is not followed.
bool hasRemoteClients(const AIBinder* binder);
// ProcessTransport::withdrawService and restoreService for a followed name.
binder_status_t withdrawService(const char* instance);
void restoreService(const char* instance);

}  // namespace binder_host::driver
