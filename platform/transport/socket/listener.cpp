// Listening sockets of published services.
#include "socket/listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "seam/platform_log.h"
#include "seam/platform_thread.h"
#include "socket/log_throttle.h"
#include "socket/name_access.h"
#include "socket/peer_credentials.h"
#include "socket/remote_holders.h"
#include "socket/service_dir.h"
#include "socket/session.h"
#include "socket/session_shares.h"
#include "socket/socket_activation.h"
#include "socket/sys_ops.h"
#include "socket/unix_address.h"

namespace binder_host {
namespace socket_transport {
namespace {

struct Listener {
  explicit Listener(uint32_t sessions) : shares(sessions) {}
  std::string instance;
  bool shared = false;  // in a shared registry, where the access policy applies
  std::string path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::mutex mutex;
  AIBinder* binder = nullptr;  // strong reference
  bool adopted = false;        // handed over by socket activation: the file is not ours to remove
  bool withdrawn = false;      // clients are not handed the binder (withdrawService)
  SessionShares shares;
  LogThrottle refusals;  // lines about refused clients

  AIBinder* current() {
    std::lock_guard<std::mutex> lock(mutex);
    AIBinder_incStrong(binder);
    return binder;
  }

  // The root object's answer to a client: the binder, held for it (remote_holders.h) under the
  // lock, so that a withdrawal either sees the hold or is seen here.
  AIBinder* handOut() {
    std::lock_guard<std::mutex> lock(mutex);
    if (withdrawn) return nullptr;
    AIBinder_incStrong(binder);
    holdRemotely(binder);
    return binder;
  }
};

struct Published {
  std::mutex mutex;
  std::map<std::string, Listener*> byName;  // listeners live as long as the process
  pid_t owner = 0;
};

Published& published() {
  static Published* instance = new Published();
  return *instance;
}

// Removes the socket files this process made, if they are still ours.
void removeSocketFiles() {
  Published& p = published();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.owner != sysOps().getpid()) return;  // a forked child leaves its parent's names alone
  for (auto& [name, listener] : p.byName) {
    if (listener->adopted) continue;  // the activating service manager's socket stays
    struct stat info;
    if (sysOps().stat(listener->path.c_str(), &info) == 0 && info.st_dev == listener->device &&
        info.st_ino == listener->inode) {
      sysOps().unlink(listener->path.c_str());
    }
  }
}

// One line per second at most, so that a peer that keeps knocking cannot flood the log.
void logRefusal(Listener* listener, const PeerCredentials& peer, binder_status_t refusal,
                const std::string& why) {
  if (!listener->refusals.allow()) return;
  const unsigned long long more = listener->refusals.takeSuppressed();
  if (refusal == STATUS_PERMISSION_DENIED) {
    logLine("refused a client of uid %u (pid %d) of %s: %s; %llu more refused since the last line",
            static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid), listener->instance.c_str(),
            why.c_str(), more);
  } else {
    logLine(
        "refused a client of uid %u (pid %d): its share of the sessions of %s is taken; %llu "
        "more refused since the last line",
        static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid), listener->path.c_str(), more);
  }
}

// The process's own shortage: said once a second at most, however often clients knock.
void logAcceptFailure(Listener* listener, int error) {
  static LogThrottle throttle;
  if (!throttle.allow()) return;
  logLine("cannot accept a client of %s: %s (%llu more since the last line)",
          listener->path.c_str(), std::strerror(error),
          static_cast<unsigned long long>(throttle.takeSuppressed()));
}

void acceptLoop(Listener* listener) {
  for (;;) {
    int fd = sysOps().accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A non-blocking socket (one that socket activation handed over): wait for a client.
        pollfd ready{listener->fd, POLLIN, 0};
        sysOps().poll(&ready, 1, -1);
        continue;
      }
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        // Out of descriptors or memory: give the process a moment instead of spinning.
        logAcceptFailure(listener, errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    PeerCredentials peer;
    if (!peerCredentials(fd, &peer)) {
      sysOps().close(fd);
      continue;
    }
    // Refused at once, with the reason, and without a thread or a slot: a user this service
    // does not serve, and a peer whose share of the sessions is taken.
    binder_status_t refusal = STATUS_OK;
    SessionShares::Ticket ticket = 0;
    std::string why;
    if (!clientMayUse(listener->shared, peer, listener->instance, &why)) {
      refusal = STATUS_PERMISSION_DENIED;
    } else {
      // A full share of the user's makes room by ending a session that served nothing for the
      // idle time (see session_shares.h); the accept waits a moment for it to go.
      ticket = listener->shares.takeOrMakeRoom(peer.pid, peer.uid,
                                               std::chrono::seconds(Session::kIdleSeconds),
                                               std::chrono::milliseconds(500));
      if (ticket == 0) refusal = STATUS_WOULD_BLOCK;
    }
    if (refusal != STATUS_OK) {
      logRefusal(listener, peer, refusal, why);
      Session::refuse(fd, refusal);
      continue;
    }
    std::shared_ptr<Session> session = Session::accept(
        fd, peer, [listener] { return listener->handOut(); },
        [listener, ticket] { listener->shares.give(ticket); });
    if (session == nullptr) {
      listener->shares.give(ticket);
    } else {
      listener->shares.attach(ticket, session);
    }
  }
}

// The process's descriptor limit, raised to the hard limit first: a service holds two descriptors
// per session (see session_shares.h), and the loop watches them with epoll, not select.
uint64_t descriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

// True if the process listening on `probe` (a connection to a name's socket) runs as a user that
// may not serve `instance` while this process is root: a squatter, whose socket root replaces.
bool squatterForRoot(int probe, const char* instance) {
  PeerCredentials listening;
  std::string why;
  if (sysOps().geteuid() != 0 || !peerCredentials(probe, &listening) ||
      mayServe(true, listening.uid, instance, &why)) {
    return false;
  }
  logLine("replacing the socket of \"%s\" that uid %u listens on: %s", instance,
          static_cast<unsigned>(listening.uid), why.c_str());
  return true;
}

// Binds a listening socket at `path` for `instance`, replacing a stale one (and, for root, a
// squatter's). Runs under the directory lock. `shared`: others may connect (the socket file is
// mode 0666; the accept loop decides who).
binder_exception_t bindAt(const std::string& path, const char* instance, bool shared,
                          int* listenFd) {
  sockaddr_un address;
  if (!unixAddress(path, &address)) return EX_ILLEGAL_ARGUMENT;
  SysOps& ops = sysOps();
  int fd = ops.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return EX_ILLEGAL_STATE;
  const sockaddr* raw = reinterpret_cast<const sockaddr*>(&address);
  if (ops.bind(fd, raw, sizeof(address)) != 0) {
    if (errno != EADDRINUSE) {
      ops.close(fd);
      return EX_ILLEGAL_STATE;
    }
    struct stat info;
    if (ops.lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
      logLine("%s exists and is not a socket", path.c_str());
      ops.close(fd);
      return EX_ILLEGAL_STATE;
    }
    int probe = connectUnix(path);
    int probeError = errno;
    bool squatter = shared && probe >= 0 && squatterForRoot(probe, instance);
    if (probe >= 0) ops.close(probe);
    if (!squatter && (probe >= 0 || probeError != ECONNREFUSED)) {
      logLine("%s is served by another process", path.c_str());
      ops.close(fd);
      return EX_ILLEGAL_STATE;
    }
    // Nobody listens (the file was left by a service that died), or a squatter root replaces.
    ops.unlink(path.c_str());
    if (ops.bind(fd, raw, sizeof(address)) != 0) {
      ops.close(fd);
      return EX_ILLEGAL_STATE;
    }
  }
  if (shared && ops.chmod(path.c_str(), 0666) != 0) {
    ops.unlink(path.c_str());
    ops.close(fd);
    return EX_ILLEGAL_STATE;
  }
  if (ops.listen(fd, SOMAXCONN) != 0) {
    ops.unlink(path.c_str());
    ops.close(fd);
    return EX_ILLEGAL_STATE;
  }
  *listenFd = fd;
  return EX_NONE;
}

// Makes (or takes back) the name directory `dir` of `instance` in a shared registry: this user's,
// mode 0711. One that another user made is refused, unless this is root and that user may not
// register the name (a squatter's directory), which root takes over. The directory's descriptor
// (for the lock) in `*fd`.
binder_exception_t takeNameDirectory(const std::string& dir, const char* instance, int* fd) {
  SysOps& ops = sysOps();
  if (ops.mkdir(dir.c_str(), 0711) != 0 && errno != EEXIST) {
    logLine("cannot publish \"%s\": cannot create %s: %s", instance, dir.c_str(),
            std::strerror(errno));
    return EX_SECURITY;
  }
  struct stat named;
  const uid_t self = ops.geteuid();
  std::string why;
  bool found = ops.lstat(dir.c_str(), &named) == 0;
  if (found && !S_ISDIR(named.st_mode) && self == 0 && named.st_uid != 0 &&
      !mayServe(true, named.st_uid, instance, &why)) {
    // A link or a file in the name's place, of a user that may not have it: root removes it
    // (the sticky registry lets only its owner or root do so) and makes the directory.
    logLine("removing %s of uid %u: %s", dir.c_str(), static_cast<unsigned>(named.st_uid),
            why.c_str());
    found = ops.unlink(dir.c_str()) == 0 && ops.mkdir(dir.c_str(), 0711) == 0 &&
            ops.lstat(dir.c_str(), &named) == 0;
  }
  if (!found || !S_ISDIR(named.st_mode)) {
    logLine("cannot publish \"%s\": %s is not a directory", instance, dir.c_str());
    return EX_ILLEGAL_STATE;
  }
  if (named.st_uid != self && (self != 0 || mayServe(true, named.st_uid, instance, &why))) {
    logLine("cannot publish \"%s\": %s belongs to uid %u", instance, dir.c_str(),
            static_cast<unsigned>(named.st_uid));
    return EX_ILLEGAL_STATE;
  }
  // Changed through the descriptor, so that a directory swapped for a link meanwhile is never
  // followed.
  int dirFd = ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat opened;
  if (dirFd < 0 || ops.fstat(dirFd, &opened) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    if (dirFd >= 0) ops.close(dirFd);
    logLine("cannot publish \"%s\": %s changed while it was checked", instance, dir.c_str());
    return EX_ILLEGAL_STATE;
  }
  if (opened.st_uid != self) {
    if (ops.fchown(dirFd, 0, 0) != 0) {
      ops.close(dirFd);
      return EX_ILLEGAL_STATE;
    }
    logLine("took %s back from uid %u: %s", dir.c_str(), static_cast<unsigned>(opened.st_uid),
            why.c_str());
  }
  if ((opened.st_mode & 07777) != 0711 && ops.fchmod(dirFd, 0711) != 0) {
    ops.close(dirFd);
    return EX_ILLEGAL_STATE;
  }
  *fd = dirFd;
  return EX_NONE;
}

}  // namespace

binder_exception_t publishService(const char* instance, AIBinder* binder) {
  if (binder == nullptr || instance == nullptr) return EX_NULL_POINTER;
  std::string fileName;
  if (!encodeInstanceName(instance, &fileName)) return EX_ILLEGAL_ARGUMENT;
  Registry registry;
  RegistryProblem kind;
  std::string problem;
  if (!resolveRegistry(true, &registry, &kind, &problem)) {
    logLine("cannot publish \"%s\" in %s: %s", instance, registry.description.c_str(),
            problem.c_str());
    return EX_SECURITY;
  }
  if (!mayRegister(registry.shared, instance, &problem)) {
    logLine("cannot publish \"%s\": refused by policy: %s", instance, problem.c_str());
    return EX_SECURITY;
  }
  std::string path = socketPathIn(registry, fileName);
  if (!fitsSocketAddress(path)) return EX_ILLEGAL_ARGUMENT;

  Published& p = published();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto known = p.byName.find(instance);
  if (known != p.byName.end()) {
    AIBinder* previous;
    AIBinder_incStrong(binder);
    {
      std::lock_guard<std::mutex> binderLock(known->second->mutex);
      previous = known->second->binder;
      known->second->binder = binder;
    }
    AIBinder_decStrong(previous);
    return EX_NONE;
  }

  SysOps& ops = sysOps();
  // The lock: of the name's own directory in a shared registry (nobody else may open it), of the
  // registry otherwise.
  int directoryFd = -1;
  if (registry.shared) {
    binder_exception_t owned =
        takeNameDirectory(registry.directory + "/" + fileName, instance, &directoryFd);
    if (owned != EX_NONE) return owned;
  } else {
    directoryFd = ops.open(registry.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (directoryFd < 0) return EX_SECURITY;
  while (ops.flock(directoryFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // A socket handed over by socket activation is taken as it is: its unit chose the mode.
  int listenFd = takeActivatedSocket(path, instance);
  const bool adopted = listenFd >= 0;
  binder_exception_t result =
      adopted ? EX_NONE : bindAt(path, instance, registry.shared, &listenFd);
  struct stat info {};
  if (result == EX_NONE && ops.stat(path.c_str(), &info) != 0) result = EX_ILLEGAL_STATE;
  ops.close(directoryFd);  // releases the lock
  if (result != EX_NONE) {
    if (listenFd >= 0) ops.close(listenFd);
    return result;
  }

  auto* listener = new Listener(SessionShares::totalFor(descriptorLimit()));
  listener->instance = instance;
  listener->shared = registry.shared;
  listener->path = path;
  listener->fd = listenFd;
  listener->device = info.st_dev;
  listener->inode = info.st_ino;
  listener->adopted = adopted;
  AIBinder_incStrong(binder);
  listener->binder = binder;
  if (!startPlatformThread("accept", [listener] { acceptLoop(listener); })) {
    ops.unlink(path.c_str());
    ops.close(listenFd);
    AIBinder_decStrong(binder);
    delete listener;
    return EX_ILLEGAL_STATE;
  }
  if (p.owner != ops.getpid()) {
    p.owner = ops.getpid();
    // Also on quick_exit, the way out of a process that cannot wait for its threads.
    std::atexit(removeSocketFiles);
    std::at_quick_exit(removeSocketFiles);
  }
  p.byName.emplace(instance, listener);
  return EX_NONE;
}

AIBinder* publishedService(const char* instance) {
  if (instance == nullptr) return nullptr;
  Published& p = published();
  Listener* listener = nullptr;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.owner != sysOps().getpid()) return nullptr;  // registrations of the parent of a fork
    auto it = p.byName.find(instance);
    if (it == p.byName.end()) return nullptr;
    listener = it->second;
  }
  return listener->current();
}

namespace {

Listener* listenerOf(const char* instance) {
  if (instance == nullptr) return nullptr;
  Published& p = published();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.owner != sysOps().getpid()) return nullptr;
  auto it = p.byName.find(instance);
  return it == p.byName.end() ? nullptr : it->second;
}

}  // namespace

binder_status_t withdrawService(const char* instance) {
  Listener* listener = listenerOf(instance);
  if (listener == nullptr) return STATUS_NAME_NOT_FOUND;
  std::lock_guard<std::mutex> lock(listener->mutex);
  listener->withdrawn = true;
  return STATUS_OK;
}

void restoreService(const char* instance) {
  Listener* listener = listenerOf(instance);
  if (listener == nullptr) return;
  std::lock_guard<std::mutex> lock(listener->mutex);
  listener->withdrawn = false;
}

}  // namespace socket_transport
}  // namespace binder_host
