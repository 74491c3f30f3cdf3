// The real system calls behind SysOps.
#include "socket/sys_ops.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace binder_host {
namespace socket_transport {
namespace {

// Forwards each SysOps method to the system or library call behind it, adding no retries, logging
// or state. Callers therefore see short transfers, EINTR and errno just as the call left them.
// sysOps() picks the object that serves a call: the one held in this pointer, or the shared real
// one while it is null.
std::atomic<SysOps*> gInstalled{nullptr};

}  // namespace

// May send fewer bytes than the message holds on a stream socket; continuing with the rest is up
// to the caller.
ssize_t SysOps::sendMsg(int fd, const msghdr* message, int flags) {
  return ::sendmsg(fd, message, flags);
}
ssize_t SysOps::recvMsg(int fd, msghdr* message, int flags) {
  return ::recvmsg(fd, message, flags);
}
int SysOps::poll(pollfd* fds, nfds_t count, int timeoutMs) {
  // The leading :: selects the C function. Without it the name would find this method, which would
  // call itself without end.
  return ::poll(fds, count, timeoutMs);
}

int SysOps::epollCreate(int flags) {
  return ::epoll_create1(flags);
}
int SysOps::epollCtl(int epoll, int operation, int fd, epoll_event* event) {
  return ::epoll_ctl(epoll, operation, fd, event);
}
int SysOps::epollWait(int epoll, epoll_event* events, int count, int timeoutMs) {
  return ::epoll_wait(epoll, events, count, timeoutMs);
}

int SysOps::socket(int domain, int type, int protocol) {
  return ::socket(domain, type, protocol);
}
int SysOps::socketPair(int domain, int type, int protocol, int fds[2]) {
  return ::socketpair(domain, type, protocol, fds);
}
int SysOps::connect(int fd, const sockaddr* address, socklen_t length) {
  return ::connect(fd, address, length);
}
int SysOps::bind(int fd, const sockaddr* address, socklen_t length) {
  return ::bind(fd, address, length);
}
int SysOps::listen(int fd, int backlog) {
  return ::listen(fd, backlog);
}
int SysOps::accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  return ::accept4(fd, address, length, flags);
}
int SysOps::getSockName(int fd, sockaddr* address, socklen_t* length) {
  return ::getsockname(fd, address, length);
}
int SysOps::getSockOpt(int fd, int level, int name, void* value, socklen_t* length) {
  return ::getsockopt(fd, level, name, value, length);
}
int SysOps::setSockOpt(int fd, int level, int name, const void* value, socklen_t length) {
  return ::setsockopt(fd, level, name, value, length);
}
int SysOps::shutdown(int fd, int how) {
  return ::shutdown(fd, how);
}
// On Linux the descriptor is released even when close reports EINTR. Repeating the call could
// close a descriptor that another thread has just been given.
int SysOps::close(int fd) {
  return ::close(fd);
}

// Passes no mode, so flags must not contain O_CREAT or O_TMPFILE, which need one.
int SysOps::open(const char* path, int flags) {
  return ::open(path, flags);
}
int SysOps::flock(int fd, int operation) {
  return ::flock(fd, operation);
}
int SysOps::stat(const char* path, struct stat* info) {
  return ::stat(path, info);
}
int SysOps::lstat(const char* path, struct stat* info) {
  return ::lstat(path, info);
}
// The process's umask still removes bits from mode here; chmod and fchmod set theirs exactly.
int SysOps::mkdir(const char* path, mode_t mode) {
  return ::mkdir(path, mode);
}
int SysOps::chmod(const char* path, mode_t mode) {
  return ::chmod(path, mode);
}
int SysOps::fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}
int SysOps::fchown(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}
int SysOps::unlink(const char* path) {
  return ::unlink(path);
}
DIR* SysOps::openDir(const char* path) {
  return ::opendir(path);
}
// Null means either the end or an error; only errno, cleared before the call, tells them apart.
// The entry belongs to the stream and may be overwritten by the next read from it.
dirent* SysOps::readDir(DIR* directory) {
  return ::readdir(directory);
}
int SysOps::closeDir(DIR* directory) {
  return ::closedir(directory);
}

int SysOps::memfdCreate(const char* name, unsigned flags) {
  return ::memfd_create(name, flags);
}
int SysOps::ftruncate(int fd, off_t size) {
  return ::ftruncate(fd, size);
}
// The argument is a plain int, so commands that take a pointer, such as record locks, do not fit
// through here.
int SysOps::fcntl(int fd, int command, int argument) {
  return ::fcntl(fd, command, argument);
}
int SysOps::fstat(int fd, struct stat* info) {
  return ::fstat(fd, info);
}

int SysOps::eventFd(unsigned initial, int flags) {
  return ::eventfd(initial, flags);
}

// A successful read returns 8 and resets the counter to zero, or lowers it by one if the eventfd
// was created as a semaphore.
ssize_t SysOps::readCounter(int fd, uint64_t* value) {
  return ::read(fd, value, sizeof(*value));
}

ssize_t SysOps::writeCounter(int fd, uint64_t value) {
  return ::write(fd, &value, sizeof(value));
}
// Failure is MAP_FAILED, not null, so a null check would miss it.
void* SysOps::mapShared(size_t length, int prot, int fd) {
  return ::mmap(nullptr, length, prot, MAP_SHARED, fd, 0);
}
int SysOps::munmap(void* address, size_t length) {
  return ::munmap(address, length);
}

pid_t SysOps::getpid() {
  return ::getpid();
}
uid_t SysOps::geteuid() {
  return ::geteuid();
}

SysOps& realSysOps() {
  // Never destroyed: threads of the transport may still use it while the process exits.
  static SysOps* ops = new SysOps();
  return *ops;
}

SysOps& sysOps() {
  // The acquire pairs with the release in installSysOps: a thread that sees the new pointer also
  // sees the object fully built.
  SysOps* installed = gInstalled.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : realSysOps();
}

SysOps* installSysOps(SysOps* ops) {
  // Exchanging in one step returns exactly the pointer that was replaced, which the caller can
  // install again later.
  return gInstalled.exchange(ops, std::memory_order_acq_rel);
}

}  // namespace socket_transport
}  // namespace binder_host
