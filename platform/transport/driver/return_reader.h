// Reads the returns the driver wrote into a thread's read buffer: a u32 code, then as many payload
// bytes as the code announces. Codes this process does not know are stepped over by that size.
//
// Threads: a reader belongs to the thread that owns the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace binder_host::driver {

struct Return {
  uint32_t code = 0;
  const uint8_t* payload = nullptr;  // inside the buffer; payloadSize(code) bytes
  size_t size = 0;

  // Copies the payload into `out` when it is exactly sizeof(T) long.
  template <typename T>
  bool as(T* out) const {
    if (size != sizeof(T)) return false;
    std::memcpy(out, payload, sizeof(T));
    return true;
  }
};

enum class ReadResult { kReturn, kEnd, kTruncated };

// Reads the return at `*pos` of `buffer` (`size` valid bytes) and advances `*pos` past it.
// kEnd when nothing is left; kTruncated (and `*pos` = `size`) when the code or its payload runs
// past the end, so that a damaged buffer is dropped instead of misread.
ReadResult readReturn(const uint8_t* buffer, size_t size, size_t* pos, Return* out);

}  // namespace binder_host::driver
