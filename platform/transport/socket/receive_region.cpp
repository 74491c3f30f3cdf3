// A sealed memfd the peer writes large frames into, mapped read-only here.
#include "socket/receive_region.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <new>

namespace binder_host {
namespace socket_transport {

// Builds the region in a fixed order: the memfd is sized, its size is then frozen by the seals,
// and only after that is it mapped, so at() can rely on a mapping backed to its end. The
// descriptor and the mapping end separately: closeFd() gives up the first, the destructor whatever
// is left.
std::shared_ptr<ReceiveRegion> ReceiveRegion::create() {
  SysOps& ops = sysOps();
  int fd = ops.memfdCreate("binder-receive", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  void* base = MAP_FAILED;
  if (ops.ftruncate(fd, static_cast<off_t>(kRegionSize)) == 0 &&
      ops.fcntl(fd, F_ADD_SEALS, kSeals) == 0) {
    base = ops.mapShared(kRegionSize, PROT_READ, fd);
  }
  if (base == MAP_FAILED) {
    // close() may overwrite errno, which the caller is promised.
    int error = errno;
    ops.close(fd);
    errno = error;
    return nullptr;
  }
  try {
    return std::make_shared<ReceiveRegion>(Private{}, fd, static_cast<const uint8_t*>(base),
                                           kRegionSize);
  } catch (const std::bad_alloc&) {
    ops.munmap(base, kRegionSize);
    ops.close(fd);
    errno = ENOMEM;
    return nullptr;
  }
}

ReceiveRegion::ReceiveRegion(Private, int fd, const uint8_t* base, size_t size)
    : fd_(fd), base_(base), size_(size) {}

ReceiveRegion::~ReceiveRegion() {
  closeFd();
  sysOps().munmap(const_cast<uint8_t*>(base_), size_);
}

void ReceiveRegion::closeFd() {
  if (fd_ >= 0) sysOps().close(fd_);
  fd_ = -1;
}

const uint8_t* ReceiveRegion::at(uint64_t offset, uint64_t length) const {
  // Both tests avoid offset + length, which could wrap. With 1036288 bytes of places, offset
  // 1036284 leaves 4, so a length of 8 gives null.
  size_t places = size_ - kReturnAreaSize;
  if (offset > places || length > places - offset) return nullptr;
  return base_ + offset;
}

}  // namespace socket_transport
}  // namespace binder_host
