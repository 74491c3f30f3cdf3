/*
 * Shares a frame buffer with a camera service and checks what appears in it. handle gives out a
 * duplicate descriptor, while the mapping here stays for reading. verifyCurrent takes one look and
 * watch polls, both judging a frame with frameIsRight.
 */
#include "shared_buffer.h"

#include <unistd.h>

#include <thread>

#include "shared_frame.h"

namespace securecamera_cli {

using securecamera::FrameFormat;

namespace {

// All three tests must hold; && stops early, so the pattern is compared only once the format is
// the expected one.
bool frameIsRight(const securecamera::SharedFrame& f, const FrameFormat& expected) {
  return f.format == expected &&
         securecamera::matchesPattern(f.format, f.frame, f.pixels.data(), f.pixels.size()) &&
         securecamera::frameChecksum(f.pixels.data(), f.pixels.size()) == f.checksum;
}

}  // namespace

SharedBuffer::SharedBuffer(const FrameFormat& format)
    : format_(format),
      memory_(securecamera::FrameMemory::create(securecamera::sharedBufferBytes(format))) {}

std::optional<aidl::android::hardware::common::NativeHandle> SharedBuffer::handle() const {
  // The NativeHandle closes the descriptor it holds, so it needs its own; memory_ keeps the
  // original.
  int fd = dup(memory_.fd());
  if (fd < 0) return std::nullopt;
  std::optional<aidl::android::hardware::common::NativeHandle> h;
  h.emplace();
  h->fds.emplace_back(fd);
  h->ints = {static_cast<int32_t>(format_.width), static_cast<int32_t>(format_.height)};
  return h;
}

std::optional<bool> SharedBuffer::verifyCurrent(uint32_t* frame) const {
  std::optional<securecamera::SharedFrame> f =
      securecamera::readSharedFrame(memory_.data(), memory_.size());
  if (!f) return std::nullopt;
  if (frame != nullptr) *frame = f->frame;
  return frameIsRight(*f, format_);
}

BufferWatch SharedBuffer::watch(uint64_t count, std::chrono::milliseconds timeout,
                                const std::function<void(const BufferWatch&)>& progress,
                                const std::function<bool()>& stop) const {
  BufferWatch w;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto nextProgress = std::chrono::steady_clock::now();
  while (w.framesSeen < count && std::chrono::steady_clock::now() < deadline && !(stop && stop())) {
    std::optional<securecamera::SharedFrame> f =
        securecamera::readSharedFrame(memory_.data(), memory_.size());
    // A frame is judged once, when its number differs from the last. Frames replaced between two
    // polls are not counted, and framesSeen stays equal to verified plus mismatched.
    if (f && f->frame != w.lastFrame) {
      ++w.framesSeen;
      w.lastFrame = f->frame;
      if (frameIsRight(*f, format_)) {
        ++w.verified;
      } else {
        ++w.mismatched;
      }
    }
    if (progress && std::chrono::steady_clock::now() >= nextProgress) {
      progress(w);
      // Adding to the due time rather than to now keeps the rate steady: a report due at 100 ms
      // but run at 103 is followed by one due at 200.
      nextProgress += std::chrono::milliseconds(100);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (progress) progress(w);
  return w;
}

}  // namespace securecamera_cli
