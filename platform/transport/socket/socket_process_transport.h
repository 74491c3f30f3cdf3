// The socket transport's side of the process-level seam (process_transport.h): its registry
// (socket_service_manager.h) and its thread pool (thread_pool.h).
//
// Threads: any thread.
#pragma once

#include "seam/process_transport.h"

namespace binder_host {
namespace socket_transport {

// The one instance; lives as long as the process.
ProcessTransport& socketProcessTransport();

}  // namespace socket_transport
}  // namespace binder_host
