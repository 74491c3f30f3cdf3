/*
 * Creates or maps shared memory for frames and ties its release to one object. create makes and
 * seals a memfd and keeps its descriptor; map checks a descriptor it is given and keeps only the
 * mapping. Moves hand over what is held and leave the source empty, so a mapping is released once.
 */
#include "frame_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace securecamera {

FrameMemory::~FrameMemory() {
  reset();
}

FrameMemory::FrameMemory(FrameMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

FrameMemory& FrameMemory::operator=(FrameMemory&& other) noexcept {
  if (this != &other) {
    reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FrameMemory::reset() {
  if (data_ != nullptr) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  size_ = 0;
  fd_ = -1;
}

FrameMemory FrameMemory::create(size_t bytes) {
  FrameMemory m;
  if (bytes == 0) {
    errno = EINVAL;
    return m;
  }
  int fd = memfd_create("securecamera-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return m;
  void* p = MAP_FAILED;
  // The size is set first, since F_SEAL_GROW would make ftruncate fail; F_SEAL_SEAL then bars
  // further seals.
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (p == MAP_FAILED) {
    // close may change errno, which the caller reads for the cause.
    int saved = errno;
    close(fd);
    errno = saved;
    return m;
  }
  m.data_ = static_cast<uint8_t*>(p);
  m.size_ = bytes;
  m.fd_ = fd;
  return m;
}

CameraResult FrameMemory::map(int fd, size_t bytes, FrameMemory* out) {
  if (fd < 0 || bytes == 0) return CameraResult::kBadHandle;
  int seals = fcntl(fd, F_GET_SEALS);
  // A write seal would make the writable shared mapping below fail.
  if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || (seals & F_SEAL_WRITE) != 0) {
    return CameraResult::kBadHandle;
  }
  // Mapping past the file's end could succeed and then fault on access. The shrink seal checked
  // above keeps this size valid afterwards.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<unsigned long long>(st.st_size) < bytes) {
    return CameraResult::kBadHandle;
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return CameraResult::kBadHandle;
  // fd_ stays -1, so the destructor leaves the caller's descriptor open.
  FrameMemory m;
  m.data_ = static_cast<uint8_t*>(p);
  m.size_ = bytes;
  *out = std::move(m);
  return CameraResult::kOk;
}

}  // namespace securecamera
