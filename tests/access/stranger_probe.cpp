// Connects to a service socket as another user and prints the status the transport gives:
//
//   stranger_probe <uid> <socket path>      prints "connect status <binder_status_t>"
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

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <uid> <socket path>\n", argv[0]);
    return 2;
  }
  uid_t uid = static_cast<uid_t>(std::atol(argv[1]));
  gid_t gid = static_cast<gid_t>(uid);
  if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    std::perror("setresuid");
    return 5;
  }
  std::shared_ptr<binder_host::socket_transport::Session> session;
  binder_status_t status =
      binder_host::socket_transport::Session::connect(argv[2], 0, nullptr, &session);
  std::printf("connect status %d\n", static_cast<int>(status));
  std::fflush(stdout);
  if (session != nullptr) session->end("probe done");
  _exit(0);
}
