// Every system call the socket transport makes, behind one small interface.
//
// Production code uses realSysOps(). Tests hand a channel their own SysOps to inject short reads
// and writes, EINTR, EAGAIN or a peer that vanishes, without needing a misbehaving kernel.
//
// Threads: the real implementation is stateless and may be used from any thread at once; a test
// double decides its own rules.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace binder_host {
namespace socket_transport {

class SysOps {
 public:
  virtual ~SysOps() = default;
  // As sendmsg(2) and recvmsg(2): the result, with errno set on -1.
  virtual ssize_t sendMsg(int fd, const msghdr* message, int flags) = 0;
  virtual ssize_t recvMsg(int fd, msghdr* message, int flags) = 0;
};

// The kernel's system calls.
SysOps& realSysOps();

}  // namespace socket_transport
}  // namespace binder_host
