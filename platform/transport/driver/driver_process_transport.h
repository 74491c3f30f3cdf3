// The driver transport's side of the process-level seam (process_transport.h): its registry
// (driver_service_manager.h) and the thread pool of the process's driver (driver_process.h).
// Without a usable device every call does nothing and reports failure (null, false).
//
// Threads: any thread.
#pragma once

#include "seam/process_transport.h"

namespace binder_host::driver {

// The one instance; lives as long as the process.
ProcessTransport& driverProcessTransport();

}  // namespace binder_host::driver
