// Adopting the listening sockets of socket activation.
#include "socket/socket_activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "seam/platform_log.h"
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Collects the listening Unix sockets that a service manager passed to this process and hands each
// out at most once. The first call to takeActivatedSocket reads and clears the environment and
// builds the list; later calls only search it under a mutex. An entry matches by its bound path or
// by its given name.
constexpr int kFirstFd = 3;  // SD_LISTEN_FDS_START
// More than any unit of ours hands over; a larger count is refused, not trusted.
constexpr long kMaxFds = 64;

struct Handed {
  int fd = -1;
  std::string name;
  std::string path;  // the bound path, empty for another kind of socket
};

// A positive decimal number, or -1.
long number(const char* text) {
  // A missing variable, trailing characters as in "3x", zero, a negative value and an overflow all
  // give -1, so the caller needs one check.
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) return -1;
  return value;
}

std::vector<Handed> readEnvironment() {
  std::vector<Handed> handed;
  SysOps& ops = sysOps();
  const long pid = number(std::getenv("LISTEN_PID"));
  const long count = number(std::getenv("LISTEN_FDS"));
  const char* names = std::getenv("LISTEN_FDNAMES");
  std::string nameList = names == nullptr ? "" : names;
  // An absent or malformed LISTEN_PID is -1 here, which equals no process id.
  bool ours = pid == static_cast<long>(ops.getpid());
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!ours || count <= 0) return handed;
  if (count > kMaxFds) {
    logLine("LISTEN_FDS=%ld: more descriptors than %ld handed over; none taken", count, kMaxFds);
    return handed;
  }
  std::vector<std::string> split;
  // Empty names keep their place, so that names and descriptors stay aligned: "a::b" gives "a", ""
  // and "b" for descriptors 3, 4 and 5. For the last name colon is npos, and substr cuts the huge
  // count to the end of the string.
  for (size_t start = 0; !nameList.empty();) {
    size_t colon = nameList.find(':', start);
    split.push_back(nameList.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (long i = 0; i < count; ++i) {
    Handed entry;
    entry.fd = kFirstFd + static_cast<int>(i);
    if (static_cast<size_t>(i) < split.size()) entry.name = split[i];
    if (ops.fcntl(entry.fd, F_SETFD, FD_CLOEXEC) != 0) continue;  // not open: nothing to take
    int listening = 0;
    socklen_t length = sizeof(listening);
    sockaddr_un address{};
    socklen_t addressLength = sizeof(address);
    if (ops.getSockOpt(entry.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 ||
        listening == 0 ||
        ops.getSockName(entry.fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
        address.sun_family != AF_UNIX) {
      continue;  // not a listening Unix socket: not one of ours
    }
    // An unnamed socket reports only the family, so the length is 0 and the path stays empty.
    // strnlen stops at the reported length, as the kernel need not end a full-length path with a
    // null byte.
    size_t pathLength = addressLength > offsetof(sockaddr_un, sun_path)
                            ? addressLength - offsetof(sockaddr_un, sun_path)
                            : 0;
    entry.path.assign(address.sun_path, strnlen(address.sun_path, pathLength));
    handed.push_back(std::move(entry));
  }
  return handed;
}

}  // namespace

int takeActivatedSocket(const std::string& path, const std::string& instance) {
  static std::mutex mutex;
  // Initialising a function-local static runs once even when threads race here, so reading the
  // environment needs no lock of its own.
  static std::vector<Handed>* handed = new std::vector<Handed>(readEnvironment());
  std::lock_guard<std::mutex> lock(mutex);
  for (Handed& entry : *handed) {
    if (entry.fd < 0 || (entry.path != path && entry.name != instance)) continue;
    int fd = entry.fd;
    // Marks the entry as taken: a repeated request moves on to another match or gets -1.
    entry.fd = -1;
    return fd;
  }
  return -1;
}

}  // namespace socket_transport
}  // namespace binder_host
