// Unix socket addresses and connecting to them.
#include "socket/unix_address.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {

bool unixAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int connectUnix(const std::string& path) {
  sockaddr_un address;
  if (!unixAddress(path, &address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  SysOps& ops = sysOps();
  int fd = ops.socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result;
  do {
    result = ops.connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    int error = errno;
    ops.close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace socket_transport
}  // namespace binder_host
