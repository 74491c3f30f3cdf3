// The real system calls behind SysOps.
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {
namespace {

class RealSysOps final : public SysOps {
 public:
  ssize_t sendMsg(int fd, const msghdr* message, int flags) override {
    return ::sendmsg(fd, message, flags);
  }
  ssize_t recvMsg(int fd, msghdr* message, int flags) override {
    return ::recvmsg(fd, message, flags);
  }
};

}  // namespace

SysOps& realSysOps() {
  // Never destroyed: threads of the transport may still use it while the process exits.
  static RealSysOps* ops = new RealSysOps();
  return *ops;
}

}  // namespace socket_transport
}  // namespace binder_host
