// SO_PEERCRED and the same-user policy.
#include "socket/peer_credentials.h"

#include <sys/socket.h>

#include <new>

#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {

namespace {

// Security labels are short ("unconfined", "u:r:hal_camera_default:s0"); a longer one is cut off
// by the kernel's ERANGE and left out rather than guessed at.
constexpr socklen_t kMaxLabel = 4096;

void readLabel(int fd, PeerCredentials* peer) {
  char label[kMaxLabel];
  socklen_t length = sizeof(label);
  peer->labelled = false;
  peer->label.clear();
  // ENOPROTOOPT (no security module labels sockets) or an empty label: nothing to report.
  if (sysOps().getSockOpt(fd, SOL_SOCKET, SO_PEERSEC, label, &length) != 0 || length == 0 ||
      length > sizeof(label)) {
    return;
  }
  // The kernel may or may not count a terminating NUL.
  while (length > 0 && label[length - 1] == '\0') --length;
  if (length == 0) return;
  try {
    peer->label.assign(label, length);
    peer->labelled = true;
  } catch (const std::bad_alloc&) {
    peer->label.clear();
  }
}

}  // namespace

bool peerCredentials(int fd, PeerCredentials* peer) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (sysOps().getSockOpt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
      length != sizeof(cred)) {
    return false;
  }
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  peer->gid = cred.gid;
  readLabel(fd, peer);
  return true;
}

bool clientAllowed(const PeerCredentials& client) {
  return client.uid == sysOps().geteuid() || client.uid == 0;
}

bool serviceAllowed(const PeerCredentials& service) {
  return sysOps().geteuid() == 0 || service.uid == sysOps().geteuid() || service.uid == 0;
}

}  // namespace socket_transport
}  // namespace binder_host
