// The peer's receive region: checks on receipt, and the places this side writes frames to.
#include "socket/send_region.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace binder_host {
namespace socket_transport {
namespace {

// A place is written again only after the peer read it and handed it back: the order between the
// two writers goes through the other process, where ThreadSanitizer cannot see it. Each write
// ends with a release and each allocation starts with an acquire on the region, which tells it.
#if defined(__SANITIZE_THREAD__)
#define SC_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SC_TSAN 1
#endif
#endif
#ifdef SC_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void orderAfterPeer(void* region) {
  __tsan_acquire(region);
}
void orderBeforePeer(void* region) {
  __tsan_release(region);
}
#else
void orderAfterPeer(void*) {}
void orderBeforePeer(void*) {}
#endif

}  // namespace

// Checks the peer's descriptor step by step before mapping it. On failure the result is null and
// *problem points to a fixed text. The descriptor is not closed on any path, so it stays the
// caller's.
std::shared_ptr<SendRegion> SendRegion::adopt(int fd, uint64_t announcedSize,
                                              const char** problem) {
  SysOps& ops = sysOps();
  static const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // The size must leave room for data before the return area. With 4096-byte pages, 4096 is
  // refused, while 8192 gives 4096 bytes of places.
  if (announcedSize <= kReturnAreaSize || announcedSize > kRegionSize ||
      announcedSize % kPage != 0) {
    *problem = "a shared region of a size out of bounds";
    return nullptr;
  }
  int seals = ops.fcntl(fd, F_GET_SEALS, 0);
  if (seals < 0) {
    *problem = "a shared region that is not a memfd";
    return nullptr;
  }
  // Tested before the size is read: once this seal is set, the file cannot become smaller than
  // fstat reports. Without it the peer could truncate the file later, and touching the lost pages
  // would raise SIGBUS here.
  if ((seals & F_SEAL_SHRINK) == 0) {
    *problem = "a shared region that is not sealed against shrinking";
    return nullptr;
  }
  struct stat info {};
  if (ops.fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) < announcedSize) {
    *problem = "a shared region smaller than announced";
    return nullptr;
  }
  size_t size = static_cast<size_t>(announcedSize);
  void* base = ops.mapShared(size, PROT_READ | PROT_WRITE, fd);
  if (base == MAP_FAILED) {
    *problem = "a shared region that cannot be mapped";
    return nullptr;
  }
  try {
    return std::make_shared<SendRegion>(Private{}, static_cast<uint8_t*>(base), size);
  } catch (const std::bad_alloc&) {
    // The constructor's reserve() may throw too; the destructor does not run then, so the mapping
    // is undone here.
    ops.munmap(base, size);
    *problem = "out of memory";
    return nullptr;
  }
}

SendRegion::SendRegion(Private, uint8_t* base, size_t size)
    : base_(base),
      size_(size),
      places_(size - kReturnAreaSize),
      returns_(base + size - kReturnAreaSize) {
  // allocate() refuses to go beyond kMaxSlices, so its insert never has to grow the vector and
  // cannot throw for lack of memory.
  slices_.reserve(kMaxSlices);
}

// Keeps the region alive as long as the reader that points into it. No lock is taken, so this has
// to happen before other threads can call allocate().
void SendRegion::readReturnsFrom(std::shared_ptr<ReceiveRegion> own) {
  returned_ = std::make_unique<ReturnRingReader>(own->returnArea());
  own_ = std::move(own);
}

bool SendRegion::broken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broken_;
}

SendRegion::~SendRegion() {
  sysOps().munmap(base_, size_);
}

bool SendRegion::allocate(size_t length, uint32_t* offset, uint8_t** at) {
  if (length == 0 || length > places_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned places are taken in first, so this very call can reuse them. The lambda uses
  // releaseLocked() because mutex_ is already held. One refused entry marks the region broken, and
  // allocate() fails from then on.
  if (returned_ != nullptr && !broken_ &&
      !returned_->drain([this](uint32_t place) { return releaseLocked(place); })) {
    broken_ = true;
  }
  if (broken_ || slices_.size() >= kMaxSlices) return false;
  // First fit from the start, so that calls keep reusing the same pages.
  size_t start = 0;
  auto next = slices_.begin();
  for (;; ++next) {
    size_t end = next == slices_.end() ? places_ : next->offset;
    // Rounding up could carry start past end; the unsigned difference would then wrap to a huge
    // gap, hence the first test.
    if (end >= start && end - start >= length) break;
    if (next == slices_.end()) return false;
    start = (next->offset + next->length + kAlignment - 1) / kAlignment * kAlignment;
  }
  // Inserting before next keeps slices_ sorted by offset, which both this walk and the binary
  // search in releaseLocked() need.
  slices_.insert(next, Slice{start, length});
  orderAfterPeer(this);
  *offset = static_cast<uint32_t>(start);
  *at = base_ + start;
  return true;
}

bool SendRegion::put(const uint8_t* bytes, size_t length, uint32_t* offset) {
  uint8_t* at = nullptr;
  if (!allocate(length, offset, &at)) return false;
  // Copied without the lock: the slice is already recorded, so no other allocation can be given
  // these bytes.
  std::memcpy(at, bytes, length);
  orderBeforePeer(this);
  return true;
}

bool SendRegion::release(uint32_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  return releaseLocked(offset);
}

// Accepts only the exact start of a slice in use. With slices at 0 and 4096, offset 100 finds the
// one at 4096 and is refused, as is a place returned twice.
bool SendRegion::releaseLocked(uint32_t offset) {
  auto it = std::lower_bound(slices_.begin(), slices_.end(), static_cast<size_t>(offset),
                             [](const Slice& slice, size_t value) { return slice.offset < value; });
  if (it == slices_.end() || it->offset != offset) return false;
  slices_.erase(it);
  return true;
}

size_t SendRegion::slicesInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slices_.size();
}

}  // namespace socket_transport
}  // namespace binder_host
