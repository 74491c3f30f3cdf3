// The security label of a socket's peer (SO_PEERSEC), which AIBinder_getCallingSid reports: the
// kernel's answer as it may come (with or without its NUL, absent where no security module
// labels sockets), stood in for by a SysOps whose getsockopt answers SO_PEERSEC from a table, on
// a real socketpair for the credentials. White-box: links the static library.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "socket/peer_credentials.h"
#include "socket/sys_ops.h"

namespace {

using binder_host::socket_transport::installSysOps;
using binder_host::socket_transport::PeerCredentials;
using binder_host::socket_transport::SysOps;

class LabelOps final : public SysOps {
 public:
  std::string label;  // the bytes the kernel hands back
  int error = 0;      // or this errno
  int getSockOpt(int fd, int level, int name, void* value, socklen_t* length) override {
    if (level != SOL_SOCKET || name != SO_PEERSEC) {
      return SysOps::getSockOpt(fd, level, name, value, length);
    }
    if (error != 0) {
      errno = error;
      return -1;
    }
    if (label.size() > *length) {
      *length = static_cast<socklen_t>(label.size());
      errno = ERANGE;
      return -1;
    }
    std::memcpy(value, label.data(), label.size());
    *length = static_cast<socklen_t>(label.size());
    return 0;
  }
};

TEST(PeerLabel, TheKernelsLabelIsKeptWithoutItsNulAndNoneWhereNothingLabelsSockets) {
  struct Case {
    const char* what;
    std::string label;
    int error;
    bool labelled;
    std::string expected;
  } cases[] = {
      {"SELinux, with its NUL", std::string("u:r:hal_camera_default:s0\0", 26), 0, true,
       "u:r:hal_camera_default:s0"},
      {"without a NUL", "unconfined", 0, true, "unconfined"},
      {"no security module", "", ENOPROTOOPT, false, ""},
      {"empty", "", 0, false, ""},
      {"only a NUL", std::string("\0", 1), 0, false, ""},
      {"longer than any label", std::string(5000, 'x'), 0, false, ""},
  };
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  LabelOps ops;
  SysOps* previous = installSysOps(&ops);
  for (const Case& c : cases) {
    ops.label = c.label;
    ops.error = c.error;
    PeerCredentials peer;
    ASSERT_TRUE(binder_host::socket_transport::peerCredentials(pair[0], &peer)) << c.what;
    EXPECT_EQ(peer.pid, getpid()) << c.what;  // the credentials come all the same
    EXPECT_EQ(peer.labelled, c.labelled) << c.what;
    EXPECT_EQ(peer.label, c.expected) << c.what;
  }
  installSysOps(previous);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
