// Which transport this process uses, chosen once: the kernel binder driver when BINDER_DEVICE
// names a device, Unix sockets otherwise.
//
// The environment variable is read at the first call of either function; later changes are not
// seen (the transport of a process never changes). Threads: any thread.
#pragma once

#include <string>

#include "process_transport.h"

namespace binder_host {

// The device BINDER_DEVICE named at the first call; empty when the socket transport is used.
const std::string& selectedDevice();

// The process-level transport of this process.
ProcessTransport& processTransport();

}  // namespace binder_host
