// The real system calls behind SysOps.
#include "socket/sys_ops.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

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

int SysOps::memfdCreate(const char* name, unsigned flags) {
  return ::memfd_create(name, flags);
}
int SysOps::ftruncate(int fd, off_t size) {
  return ::ftruncate(fd, size);
}
int SysOps::fcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}
int SysOps::fstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}
void* SysOps::mapShared(size_t length, int prot, int fd) {
  return ::mmap(nullptr, length, prot, MAP_SHARED, fd, 0);
}
int SysOps::munmap(void* address, size_t length) {
  return ::munmap(address, length);
}
int SysOps::close(int fd) {
  return ::close(fd);
}

SysOps& realSysOps() {
  // Never destroyed: threads of the transport may still use it while the process exits.
  static RealSysOps* ops = new RealSysOps();
  return *ops;
}

}  // namespace socket_transport
}  // namespace binder_host
