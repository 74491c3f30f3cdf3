// The service registry over sockets in the service directory (service_dir.h).
//
// A name is registered by listening on its socket file (listener.h). A name this process
// registered is answered with its own binder; any other is reached through a session to the
// socket file (client_sessions.h), whose root object hands out the service's binder. Who may
// register, find and serve a name is name_access.h's; a lookup that fails says why (the registry
// and directory it searched, and whether nobody serves the name, the policy refused this
// process, or the directory could not be read).
//
// The same operations, under the same names, as the driver's registry
// (driver/driver_service_manager.h). Ownership: addService borrows `binder`; every AIBinder*
// returned carries +1 for the caller. Threads: any thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <string>
#include <vector>

#include "seam/process_transport.h"

namespace binder_host {
namespace socket_transport {

// As ProcessTransport (process_transport.h).
binder_exception_t addService(AIBinder* binder, const char* instance);
binder_status_t lookUpService(const char* instance, AIBinder** binder, std::string* reason);
bool isDeclared(const char* instance);
// Every socket file in the directory that a process listens on now, with the pid of that
// process; STATUS_PERMISSION_DENIED for a refused directory.
binder_status_t listServices(std::vector<ServiceEntry>* entries);

}  // namespace socket_transport
}  // namespace binder_host
