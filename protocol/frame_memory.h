// Shared memory for frames: a sealed memfd (the client side) and its mapping (both sides).
//
// The service accepts only a memfd sealed against shrinking, so a client cannot pull the pages
// out from under the service's mapping. FrameMemory owns its descriptor and its mapping and
// releases both when destroyed. Not thread-safe; move-only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <securecamera/protocol.h>

namespace securecamera {

class FrameMemory {
 public:
  FrameMemory() = default;
  ~FrameMemory();
  FrameMemory(FrameMemory&& other) noexcept;
  FrameMemory& operator=(FrameMemory&& other) noexcept;
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;

  // Client side: a new zero-filled memfd of `bytes` bytes, sealed against shrinking and growing,
  // mapped read-write. Invalid (valid() false, errno set) on failure.
  static FrameMemory create(size_t bytes);

  // Service side: maps the first `bytes` bytes of `fd` (not taken; the caller may close it at
  // once). kBadHandle if `fd` is not a memory file sealed against shrinking, is shorter than
  // `bytes`, or cannot be mapped read-write.
  static CameraResult map(int fd, size_t bytes, FrameMemory* out);

  bool valid() const { return data_ != nullptr; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The memfd made by create(); -1 for a mapping made by map().
  int fd() const { return fd_; }

 private:
  void reset();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int fd_ = -1;
};

}  // namespace securecamera
