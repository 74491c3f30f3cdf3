// The local binder that answers android.os.IServiceManager calls from a ServiceRegistry:
// getService (1) and checkService (2), addService (3), listServices (4), isDeclared (7),
// registerClientCallback (12) and tryUnregisterService (13) for lazy services,
// getServiceDebugInfo (14: each name with the pid that registered it).
// Other methods answer with an unsupported-operation exception. A getService that finds nothing
// asks `starter` (if any) to start the declared service; checkService never starts anything.
//
// Ownership: the binder borrows `registry`, `watch` and `starter`, which must outlive it.
// Threads: any.
#pragma once

#include <android/binder_ibinder.h>

#include "client_watch.h"
#include "service_registry.h"
#include "service_starter.h"

namespace binder_servicemanager {

// A new local binder serving `registry`; +1 for the caller, null when memory runs out. Binders
// it registers are watched: when one dies, the registry forgets it. `watch` (if any) counts the
// clients of the lazy services registered through it; `starter` (if any) starts declared ones.
AIBinder* newServiceManagerBinder(ServiceRegistry* registry, ClientWatch* watch,
                                  ServiceStarter* starter);

}  // namespace binder_servicemanager
