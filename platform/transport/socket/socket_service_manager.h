// The service registry over sockets in the service directory (service_dir.h).
//
// A name is registered by listening on its socket file (listener.h). A name this process
// registered is answered with its own binder; any other is reached through a session to the
// socket file (client_sessions.h), whose root object hands out the service's binder. A client
// that a service refuses (another user) gets null, and a line on stderr saying so.
//
// The same operations, under the same names, as the driver's registry
// (driver/driver_service_manager.h). Ownership: addService borrows `binder`; every AIBinder*
// returned carries +1 for the caller. Threads: any thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <vector>

#include "seam/process_transport.h"

namespace binder_host {
namespace socket_transport {

// As ProcessTransport (process_transport.h).
binder_exception_t addService(AIBinder* binder, const char* instance);
AIBinder* checkService(const char* instance, bool report = true);
bool isDeclared(const char* instance);
// Every socket file in the directory that a process listens on now, with the pid of that
// process; STATUS_PERMISSION_DENIED for a refused directory.
binder_status_t listServices(std::vector<ServiceEntry>* entries);

}  // namespace socket_transport
}  // namespace binder_host
