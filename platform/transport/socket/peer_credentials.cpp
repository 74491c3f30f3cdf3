// SO_PEERCRED and the same-user policy.
#include "socket/peer_credentials.h"

#include <sys/socket.h>

#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {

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
