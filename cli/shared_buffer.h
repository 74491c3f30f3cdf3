// The client side of a stream's shared buffer: the sealed memfd handed to StartCamera in a
// NativeHandle, and watching the frames the service writes into it.
//
// Ownership: SharedBuffer owns its memfd and mapping; handle() gives a NativeHandle holding a
// duplicate of the descriptor. Threads: one thread at a time.
#pragma once

#include <aidl/android/hardware/common/NativeHandle.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "frame_memory.h"
#include "test_pattern.h"

namespace securecamera_cli {

struct BufferWatch {
  uint64_t framesSeen = 0;  // distinct frames read from the buffer
  uint64_t verified = 0;    // of those, pixels and checksum matched the test pattern
  uint64_t mismatched = 0;
  uint32_t lastFrame = 0;
};

class SharedBuffer {
 public:
  // A buffer for frames of `format`; valid() false (with errno) if the memfd cannot be made.
  explicit SharedBuffer(const securecamera::FrameFormat& format);

  bool valid() const { return memory_.valid(); }
  size_t size() const { return memory_.size(); }
  const securecamera::FrameFormat& format() const { return format_; }

  // fds[0]: a duplicate of the memfd; ints: width, height. Null if the descriptor cannot be
  // duplicated.
  std::optional<aidl::android::hardware::common::NativeHandle> handle() const;

  // Reads the buffer until `count` distinct frames have been seen, `timeout` passes or `stop`
  // returns true, checking each against the test pattern; `progress` runs about ten times a
  // second.
  BufferWatch watch(uint64_t count, std::chrono::milliseconds timeout,
                    const std::function<void(const BufferWatch&)>& progress,
                    const std::function<bool()>& stop = nullptr) const;

  // Checks the frame in the buffer now; null if it holds no whole frame.
  std::optional<bool> verifyCurrent(uint32_t* frame) const;

 private:
  securecamera::FrameFormat format_;
  securecamera::FrameMemory memory_;
};

}  // namespace securecamera_cli
