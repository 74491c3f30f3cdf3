// Which registry a process uses, where services publish their sockets in it, and how an
// instance name becomes a file name there.
//
// The registry is one directory, the first of:
//   1. $BINDER_SERVICE_DIR, if set and not empty;
//   2. the system registry /run/binder, if it exists (the install makes it: tmpfiles.d and the
//      units' RuntimeDirectory=), shared by every user of the machine;
//   3. the per-user registry: $XDG_RUNTIME_DIR/binder, else /tmp/binder-<uid> (when that is
//      refused, <home>/.binder from the user database, under the same rules; every process of
//      the user decides alike, so services and clients still meet).
// Only registering creates a missing per-user directory (mode 0700); a lookup never creates
// anything, and says which directory it searched when it finds nothing there.
//
// Two layouts, told apart by the directory's sticky bit:
//   private (no sticky bit): the socket files are directly in the directory, named after the
//     instance. It must be owned by this user or root and not writable by group or others (a
//     root process may look up in a directory of another user that BINDER_SERVICE_DIR names).
//   shared (sticky bit, as /run/binder with mode 1777): each name is a directory of its own,
//     <dir>/<file name>/socket, made by the user who registers it (mode 0711: others may reach
//     the socket but not open the directory). The registry must be owned by root or this user.
//     The name directory's owner is the registrant, checked against the access policy
//     (name_access.h), so another user cannot slip a socket in under a name it was not given.
//
// An instance name maps to exactly one file name: the bytes [A-Za-z0-9._-] stay, every other
// byte becomes %XX (upper-case hex), so '/' can never appear and two different names never
// share a file. The empty name, "." and ".." are refused, as is a name whose path does not fit
// a Unix socket address.
//
// Threads: pure functions of the environment and the file system; any thread.
#pragma once

#include <string>

namespace binder_host {
namespace socket_transport {

constexpr const char* kSystemRegistry = "/run/binder";
constexpr const char* kSharedSocketName = "socket";

// The registry a process uses, as resolved.
struct Registry {
  std::string directory;
  // Which registry and why, for messages: "the system registry /run/binder", "the registry
  // /x (BINDER_SERVICE_DIR)", "the per-user registry /tmp/binder-0".
  std::string description;
  bool shared = false;  // a directory per name
};

// Why a registry could not be used.
enum class RegistryProblem {
  kNone,
  kMissing,     // the directory does not exist (lookups only: nothing is registered there)
  kUnreadable,  // it exists but is refused or cannot be read
};

// For registering (`create`: a missing per-user directory is made) or for a lookup (never
// creates). `systemRegistry` is kSystemRegistry but for tests. False with `problem` set.
bool resolveRegistry(bool create, const std::string& systemRegistry, Registry* registry,
                     RegistryProblem* kind, std::string* problem);
bool resolveRegistry(bool create, Registry* registry, RegistryProblem* kind, std::string* problem);

// The default per-user directory when neither variable is set: <tmpRoot>/binder-<uid>, else
// <home>/.binder (home empty: none). With `create`, both are made when missing; without, a
// directory that does not exist yet is reported as `*missing` (and `directory` names the one a
// service would make). False with a reason in `problem`.
bool defaultServiceDirectory(const std::string& tmpRoot, const std::string& home,
                             std::string* directory, std::string* problem, bool create = true,
                             bool* missing = nullptr);

// Checks an existing directory against the rules of its layout (above). `othersAllowed`: a
// directory of another user is accepted (a root lookup in a directory a variable names).
bool checkServiceDirectory(const std::string& directory, std::string* problem,
                           bool othersAllowed = false);

// The socket of the instance whose file name is `fileName`, in `registry`.
std::string socketPathIn(const Registry& registry, const std::string& fileName);

// The file name of `instance` inside the directory; false if the name is refused.
bool encodeInstanceName(const std::string& instance, std::string* fileName);

// The instance whose file name is `fileName`; false for a name encodeInstanceName never makes.
bool decodeInstanceName(const std::string& fileName, std::string* instance);

// True if `path` fits into sockaddr_un::sun_path with its terminating NUL.
bool fitsSocketAddress(const std::string& path);

}  // namespace socket_transport
}  // namespace binder_host
