// The service registry over the driver: calls to android.os.IServiceManager behind handle 0
// (service_manager_protocol.h).
//
// The same operations, under the same names, as the socket transport's registry
// (socket/socket_service_manager.h). Ownership: addService borrows `binder` (the service manager
// keeps its own reference); every AIBinder* returned carries +1 for the caller. Threads: any
// thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <string>
#include <vector>

#include "seam/process_transport.h"

namespace binder_host::driver {

// EX_NONE once `instance` names `binder`; EX_NULL_POINTER for a null argument,
// EX_TRANSACTION_FAILED when the service manager cannot be reached, or the exception it raised.
binder_exception_t addService(AIBinder* binder, const char* instance, bool allowIsolated = false);
// As ProcessTransport::lookUpService: the binder, or why not (nobody serves the name at the
// service manager of the device, its policy refused this process (EX_SECURITY), or no service
// manager answers). `waiting`: asked with getService, which may start a declared service, else
// with checkService.
binder_status_t lookUpService(const char* instance, AIBinder** binder, std::string* reason,
                              bool waiting);
// The lazy-service methods, for the process that registered `instance` as `binder`: hear of
// clients through `callback` (an android.os.IClientCallback), and withdraw the name
// (EX_ILLEGAL_STATE while a client holds the service). EX_NONE, EX_UNSUPPORTED_OPERATION from a
// service manager without them, EX_TRANSACTION_FAILED, or the exception it raised.
binder_exception_t registerClientCallback(const char* instance, AIBinder* binder,
                                          AIBinder* callback);
binder_exception_t tryUnregisterService(const char* instance, AIBinder* binder);
// True if `instance` is registered now.
bool isDeclared(const char* instance);
// Every registered name with the pid that registered it (getServiceDebugInfo), sorted. From a
// service manager that does not answer that, the names of listServices with pid 0.
binder_status_t listServices(std::vector<ServiceEntry>* entries);

}  // namespace binder_host::driver
