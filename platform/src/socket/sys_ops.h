// Every system call the socket transport makes, behind one small interface.
//
// Production code uses realSysOps(). Tests hand a channel their own SysOps to inject short reads
// and writes, EINTR, EAGAIN or a peer that vanishes, without needing a misbehaving kernel.
//
// Threads: the real implementation is stateless and may be used from any thread at once; a test
// double decides its own rules.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace binder_host {
namespace socket_transport {

class SysOps {
 public:
  virtual ~SysOps() = default;
  // As sendmsg(2) and recvmsg(2): the result, with errno set on -1.
  virtual ssize_t sendMsg(int fd, const msghdr* message, int flags) = 0;
  virtual ssize_t recvMsg(int fd, msghdr* message, int flags) = 0;

  // The shared memory of a session's large frames. Unlike the two above these have real
  // defaults, so a double overrides only what it injects.
  virtual int memfdCreate(const char* name, unsigned flags);
  virtual int ftruncate(int fd, off_t size);
  virtual int fcntl(int fd, int command, int argument);  // F_ADD_SEALS, F_GET_SEALS
  virtual int fstat(int fd, struct stat* info);
  // As mmap(nullptr, length, prot, MAP_SHARED, fd, 0).
  virtual void* mapShared(size_t length, int prot, int fd);
  virtual int munmap(void* address, size_t length);
  virtual int close(int fd);
};

// The kernel's system calls.
SysOps& realSysOps();

}  // namespace socket_transport
}  // namespace binder_host
