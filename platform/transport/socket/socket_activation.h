// Listening sockets handed over by socket activation (systemd's protocol, read without
// libsystemd): LISTEN_PID names this process, LISTEN_FDS counts the descriptors from 3 on,
// LISTEN_FDNAMES optionally names them (colon-separated). The variables are read once, at the
// first call, and removed from the environment so that children do not take them for theirs;
// every handed-over descriptor gets close-on-exec.
//
// Threads: any thread.
#pragma once

#include <string>

namespace binder_host {
namespace socket_transport {

// The handed-over descriptor for `instance`: a listening Unix stream socket bound to `path`, or
// named `instance` in LISTEN_FDNAMES. The caller owns it from then on (each one is taken once).
// -1 if none was handed over.
int takeActivatedSocket(const std::string& path, const std::string& instance);

}  // namespace socket_transport
}  // namespace binder_host
