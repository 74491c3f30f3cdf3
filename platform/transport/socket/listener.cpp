// Listening sockets of published services.
#include "socket/listener.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "socket/peer_credentials.h"
#include "socket/service_dir.h"
#include "socket/session.h"
#include "socket/session_shares.h"
#include "socket/sys_ops.h"
#include "socket/unix_address.h"

namespace binder_host {
namespace socket_transport {
namespace {

struct Listener {
  std::string path;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::mutex mutex;
  AIBinder* binder = nullptr;  // strong reference
  SessionShares shares;
  std::atomic<int64_t> lastRefusalLog{0};  // steady seconds of the last refusal logged

  AIBinder* current() {
    std::lock_guard<std::mutex> lock(mutex);
    AIBinder_incStrong(binder);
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
    struct stat info;
    if (sysOps().stat(listener->path.c_str(), &info) == 0 && info.st_dev == listener->device &&
        info.st_ino == listener->inode) {
      sysOps().unlink(listener->path.c_str());
    }
  }
}

// One line per second at most, so that a peer that keeps knocking cannot flood the log.
void logRefusal(Listener* listener, const PeerCredentials& peer, binder_status_t refusal) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count();
  int64_t last = listener->lastRefusalLog.load(std::memory_order_relaxed);
  if (now == last || !listener->lastRefusalLog.compare_exchange_strong(last, now)) return;
  if (refusal == STATUS_PERMISSION_DENIED) {
    logLine("refused a client of uid %u (pid %d)", static_cast<unsigned>(peer.uid),
            static_cast<int>(peer.pid));
  } else {
    logLine("refused a client of uid %u (pid %d): its share of the %u sessions of %s is taken",
            static_cast<unsigned>(peer.uid), static_cast<int>(peer.pid), SessionShares::kTotal,
            listener->path.c_str());
  }
}

void acceptLoop(Listener* listener) {
  for (;;) {
    int fd = sysOps().accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        // Out of descriptors or memory: give the process a moment instead of spinning.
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
    if (!clientAllowed(peer)) {
      refusal = STATUS_PERMISSION_DENIED;
    } else if (!listener->shares.take(peer.pid, peer.uid)) {
      refusal = STATUS_WOULD_BLOCK;
    }
    if (refusal != STATUS_OK) {
      logRefusal(listener, peer, refusal);
      Session::refuse(fd, refusal);
      continue;
    }
    bool started = Session::accept(
        fd, peer, [listener] { return listener->current(); },
        [listener, peer] { listener->shares.give(peer.pid, peer.uid); });
    if (!started) listener->shares.give(peer.pid, peer.uid);
  }
}

// Binds a listening socket at `path`, replacing a stale one. Runs under the directory lock.
binder_exception_t bindAt(const std::string& path, int* listenFd) {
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
    if (probe >= 0) ops.close(probe);
    if (probe >= 0 || probeError != ECONNREFUSED) {
      logLine("%s is served by another process", path.c_str());
      ops.close(fd);
      return EX_ILLEGAL_STATE;
    }
    // Nobody listens: the file was left by a service that died.
    ops.unlink(path.c_str());
    if (ops.bind(fd, raw, sizeof(address)) != 0) {
      ops.close(fd);
      return EX_ILLEGAL_STATE;
    }
  }
  if (ops.listen(fd, SOMAXCONN) != 0) {
    ops.unlink(path.c_str());
    ops.close(fd);
    return EX_ILLEGAL_STATE;
  }
  *listenFd = fd;
  return EX_NONE;
}

}  // namespace

binder_exception_t publishService(const char* instance, AIBinder* binder) {
  if (binder == nullptr || instance == nullptr) return EX_NULL_POINTER;
  std::string fileName;
  if (!encodeInstanceName(instance, &fileName)) return EX_ILLEGAL_ARGUMENT;
  std::string directory;
  std::string problem;
  if (!serviceDirectory(&directory, &problem)) {
    logLine("cannot publish \"%s\": %s", instance, problem.c_str());
    return EX_SECURITY;
  }
  std::string path = directory + "/" + fileName;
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
  int directoryFd = ops.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return EX_SECURITY;
  while (ops.flock(directoryFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  int listenFd = -1;
  binder_exception_t result = bindAt(path, &listenFd);
  struct stat info {};
  if (result == EX_NONE && ops.stat(path.c_str(), &info) != 0) result = EX_ILLEGAL_STATE;
  ops.close(directoryFd);  // releases the lock
  if (result != EX_NONE) {
    if (listenFd >= 0) ops.close(listenFd);
    return result;
  }

  auto* listener = new Listener();
  listener->path = path;
  listener->fd = listenFd;
  listener->device = info.st_dev;
  listener->inode = info.st_ino;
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

}  // namespace socket_transport
}  // namespace binder_host
