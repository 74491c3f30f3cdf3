#include "driver_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace binder_host::driver {
namespace {

int ioctlRetry(int fd, unsigned long request, void* arg) {
  for (;;) {
    if (::ioctl(fd, request, arg) >= 0) return 0;
    if (errno != EINTR && errno != EAGAIN) return -errno;
  }
}

}  // namespace

std::unique_ptr<DriverDevice> DriverDevice::open(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  int32_t version = -1;
  if (ioctlRetry(fd, kIoctlVersion, &version) != 0 || version != kProtocolVersion) {
    *error = path + " does not speak binder protocol version 8 (it reports " +
             std::to_string(version) + ")";
    ::close(fd);
    return nullptr;
  }
  size_t mapSize = kReceiveMapSize;
  void* map = ::mmap(nullptr, mapSize, PROT_READ, MAP_PRIVATE | MAP_NORESERVE, fd, 0);
  if (map == MAP_FAILED) {
    *error = "cannot map the receive buffer of " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<DriverDevice>(new DriverDevice(fd, map, mapSize, path));
}

DriverDevice::DriverDevice(int fd, void* map, size_t mapSize, std::string path)
    : fd_(fd),
      map_(map),
      region_{reinterpret_cast<uint64_t>(map), mapSize},
      path_(std::move(path)) {}

DriverDevice::DriverDevice(const MappedRegion& region, std::string path)
    : fd_(-1), map_(nullptr), region_(region), path_(std::move(path)) {}

DriverDevice::~DriverDevice() {
  if (map_ != nullptr) ::munmap(map_, region_.size);
  if (fd_ >= 0) ::close(fd_);
}

int DriverDevice::writeRead(WriteRead* wr) const {
  return ioctlRetry(fd_, kIoctlWriteRead, wr);
}

int DriverDevice::writeOnly(const uint8_t* commands, size_t size) const {
  WriteRead wr{};
  wr.writeBuffer = reinterpret_cast<uint64_t>(commands);
  wr.writeSize = size;
  int err = writeRead(&wr);
  if (err == 0 && wr.writeConsumed != size) err = -EIO;
  return err;
}

int DriverDevice::setMaxThreads(uint32_t count) const {
  return ioctlRetry(fd_, kIoctlSetMaxThreads, &count);
}

int DriverDevice::becomeContextManager(const FlatObject& object) const {
  FlatObject copy = object;
  return ioctlRetry(fd_, kIoctlSetContextMgrExt, &copy);
}

int DriverDevice::strongReferences(uint32_t handle, uint32_t* count) const {
  NodeInfoForRef info{};
  info.handle = handle;
  int err = ioctlRetry(fd_, kIoctlNodeInfoForRef, &info);
  if (err == 0) *count = info.strongCount;
  return err;
}

void DriverDevice::threadExit() const {
  int32_t unused = 0;
  ioctlRetry(fd_, kIoctlThreadExit, &unused);
}

bool DriverDevice::labelsTransactions() const {
  static const bool labels = [] {
    int fd = ::open("/sys/kernel/security/lsm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char list[512] = {};
    ssize_t n = ::read(fd, list, sizeof(list) - 1);
    ::close(fd);
    if (n <= 0) return false;
    // A comma-separated list of the active modules.
    std::string modules = "," + std::string(list, static_cast<size_t>(n)) + ",";
    return modules.find(",selinux,") != std::string::npos ||
           modules.find(",smack,") != std::string::npos;
  }();
  return labels;
}

bool DriverDevice::readable() const {
  pollfd ready{fd_, POLLIN, 0};
  int n;
  do {
    n = ::poll(&ready, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (ready.revents & POLLIN) != 0;
}

void DriverDevice::closeReceived(int fd) const {
  ::close(fd);
}

}  // namespace binder_host::driver
