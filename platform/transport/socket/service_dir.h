// Where services publish their sockets, and how an instance name becomes a file name there.
//
// The directory is $BINDER_SERVICE_DIR if set and not empty, else $XDG_RUNTIME_DIR/binder, else
// /tmp/binder-<uid>. It is created with mode 0700 when missing, and refused when it is not a
// directory (a symbolic link is refused too), when a user other than this one or root owns it,
// or when group or others may write to it. Any user may take /tmp/binder-<uid> first; when it
// is refused, the user's home directory (from the user database) holds the directory instead,
// <home>/.binder, under the same rules; every process of the user decides alike, so services
// and clients still meet. When that fails too, the reason says which variable to set.
//
// An instance name maps to exactly one file directly inside the directory: the bytes
// [A-Za-z0-9._-] stay, every other byte becomes %XX (upper-case hex), so '/' can never appear
// and two different names never share a file. The empty name, "." and ".." are refused, as is a
// name whose path does not fit a Unix socket address.
//
// Threads: pure functions of the environment and the file system; any thread.
#pragma once

#include <string>

namespace binder_host {
namespace socket_transport {

// The checked directory, created if needed. False with a reason in `problem` otherwise.
bool serviceDirectory(std::string* directory, std::string* problem);

// The default when neither variable is set: <tmpRoot>/binder-<uid>, else <home>/.binder (home
// empty: none). Both are made when missing. False with a reason in `problem`.
bool defaultServiceDirectory(const std::string& tmpRoot, const std::string& home,
                             std::string* directory, std::string* problem);

// Checks an existing or just created directory against the rules above.
bool checkServiceDirectory(const std::string& directory, std::string* problem);

// The file name of `instance` inside the directory; false if the name is refused.
bool encodeInstanceName(const std::string& instance, std::string* fileName);

// The instance whose file name is `fileName`; false for a name encodeInstanceName never makes.
bool decodeInstanceName(const std::string& fileName, std::string* instance);

// The socket path of `instance`: directory resolution, name encoding and the address length
// check together. False with a reason in `problem` otherwise.
bool servicePath(const char* instance, std::string* path, std::string* problem);

// True if `path` fits into sockaddr_un::sun_path with its terminating NUL.
bool fitsSocketAddress(const std::string& path);

}  // namespace socket_transport
}  // namespace binder_host
