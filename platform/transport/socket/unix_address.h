// Reaching a Unix socket by its path: the address, and a connected socket.
//
// Threads: any thread.
#pragma once

#include <sys/un.h>

#include <string>

namespace binder_host {
namespace socket_transport {

// Fills `*address` for `path`; false if the path does not fit an address.
bool unixAddress(const std::string& path, sockaddr_un* address);

// A new stream socket connected to `path` (close-on-exec), or -1 with errno set (ENAMETOOLONG
// for a path that does not fit; ECONNREFUSED when nobody listens there; ENOENT for no file).
int connectUnix(const std::string& path);

}  // namespace socket_transport
}  // namespace binder_host
