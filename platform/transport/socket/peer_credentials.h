// Who is at the other end of a Unix socket, as the kernel saw it at connect time (SO_PEERCRED),
// and whether this process talks to them.
//
// The same-user rule, for names the access policy does not govern (name_access.h decides which):
// a service accepts clients that run as its own effective uid or as root; a client talks to
// services of its own uid or of root, and a root client to any service. Every other pairing is
// refused (the client sees STATUS_PERMISSION_DENIED).
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace binder_host {
namespace socket_transport {

struct PeerCredentials {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  // The peer's security label at connect time (SO_PEERSEC), where the system labels processes.
  bool labelled = false;
  std::string label;
};

// False if the kernel cannot tell who the peer is (errno set). The label is read as well; a
// system that labels nothing leaves it out.
bool peerCredentials(int fd, PeerCredentials* peer);

// For a service: may `client` use it?
bool clientAllowed(const PeerCredentials& client);

// For a client: may it trust `service`?
bool serviceAllowed(const PeerCredentials& service);

}  // namespace socket_transport
}  // namespace binder_host
