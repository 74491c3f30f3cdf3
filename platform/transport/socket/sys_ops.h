// Every system call the socket transport makes, behind one small interface.
//
// Frame sockets take their SysOps at construction (realSysOps() unless a test hands its own, to
// inject short reads and writes, EINTR, EAGAIN or a peer that vanishes). Everything else of the
// transport (sessions, listeners, the service directory, peer credentials, descriptor lists)
// calls sysOps(): realSysOps() unless a test installed another with installSysOps, for instance
// to make accept4 run out of descriptors or socketpair fail, without a misbehaving kernel.
//
// Every method behaves as the system call it is named after: the same arguments, the same
// result, errno set on failure. A test double overrides only the calls it wants to change; the
// others stay real.
//
// Threads: the real implementation is stateless and may be used from any thread at once; a test
// double decides its own rules. installSysOps may be called from any thread; the caller keeps
// the installed object alive until it installs the previous one again, and no thread of the
// transport may still be inside one of its calls when it is destroyed.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

namespace binder_host {
namespace socket_transport {

class SysOps {
 public:
  virtual ~SysOps() = default;

  // Data on a connected socket.
  virtual ssize_t sendMsg(int fd, const msghdr* message, int flags);
  virtual ssize_t recvMsg(int fd, msghdr* message, int flags);
  virtual int poll(pollfd* fds, nfds_t count, int timeoutMs);

  // The event loop (epoll(7); it wakes itself with an eventfd, below).
  virtual int epollCreate(int flags);
  virtual int epollCtl(int epoll, int operation, int fd, epoll_event* event);
  virtual int epollWait(int epoll, epoll_event* events, int count, int timeoutMs);

  // Sockets.
  virtual int socket(int domain, int type, int protocol);
  virtual int socketPair(int domain, int type, int protocol, int fds[2]);
  virtual int connect(int fd, const sockaddr* address, socklen_t length);
  virtual int bind(int fd, const sockaddr* address, socklen_t length);
  virtual int listen(int fd, int backlog);
  virtual int accept4(int fd, sockaddr* address, socklen_t* length, int flags);
  virtual int getSockName(int fd, sockaddr* address, socklen_t* length);
  virtual int getSockOpt(int fd, int level, int name, void* value, socklen_t* length);
  virtual int setSockOpt(int fd, int level, int name, const void* value, socklen_t length);
  virtual int shutdown(int fd, int how);
  virtual int close(int fd);

  // Files of the service directory.
  virtual int open(const char* path, int flags);
  virtual int flock(int fd, int operation);
  virtual int stat(const char* path, struct stat* info);
  virtual int lstat(const char* path, struct stat* info);
  virtual int mkdir(const char* path, mode_t mode);
  virtual int unlink(const char* path);
  virtual int chmod(const char* path, mode_t mode);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t owner, gid_t group);
  // As opendir(3), readdir(3) and closedir(3).
  virtual DIR* openDir(const char* path);
  virtual dirent* readDir(DIR* directory);
  virtual int closeDir(DIR* directory);

  // The shared memory of large frames (receive regions).
  virtual int memfdCreate(const char* name, unsigned flags);
  virtual int ftruncate(int fd, off_t size);
  virtual int fcntl(int fd, int command, int argument);  // F_ADD_SEALS, F_GET_SEALS
  virtual int fstat(int fd, struct stat* info);
  // As mmap(nullptr, length, prot, MAP_SHARED, fd, 0).
  virtual void* mapShared(size_t length, int prot, int fd);
  virtual int munmap(void* address, size_t length);

  // The wake-up of a process that serves from its own poll loop (polled_calls.h), and of the
  // event loop (event_loop.h).
  virtual int eventFd(unsigned initial, int flags);
  // As read(2) and write(2) of the eventfd's 8-byte counter.
  virtual ssize_t readCounter(int fd, uint64_t* value);
  virtual ssize_t writeCounter(int fd, uint64_t value);

  // The process.
  virtual pid_t getpid();
  virtual uid_t geteuid();
};

// The kernel's system calls.
SysOps& realSysOps();

// The operations the transport uses outside frame sockets.
SysOps& sysOps();

// Makes `ops` (null: the real ones) what sysOps() returns; returns the previous one.
SysOps* installSysOps(SysOps* ops);

}  // namespace socket_transport
}  // namespace binder_host
