// Connects to a service socket as another user and prints the status the transport gives:
//
//   stranger_probe <uid> <socket path>      prints "connect status <binder_status_t>"
//   stranger_probe <uid> <socket path> N    opens N silent connections (never a hello), prints
//                                           "holding <opened>" and keeps them until killed
//
// It drops to uid and gid <uid> first. It speaks to the socket transport directly, below the
// service registry (whose lookup can only answer "no binder"), so that a test can see which
// status a refused client gets.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "socket/session.h"
#include "socket/unix_address.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <uid> <socket path> [N]\n", argv[0]);
    return 2;
  }
  uid_t uid = static_cast<uid_t>(std::atol(argv[1]));
  gid_t gid = static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    std::perror("setresuid");
    return 5;
  }
  if (argc == 4) {
    // Connections that would hold a slot each until the handshake time, if the service let a
    // user it refuses take one.
    int opened = 0;
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
      if (binder_host::socket_transport::connectUnix(argv[2]) >= 0) ++opened;
    }
    std::printf("holding %d\n", opened);
    std::fflush(stdout);
    for (;;) pause();
  }
  std::shared_ptr<binder_host::socket_transport::Session> session;
  binder_status_t status =
      binder_host::socket_transport::Session::connect(argv[2], 0, nullptr, &session);
  std::printf("connect status %d\n", static_cast<int>(status));
  std::fflush(stdout);
  if (session != nullptr) session->end("probe done");
  _exit(0);
}
