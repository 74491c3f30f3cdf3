#include "return_reader.h"

#include "driver_protocol.h"

namespace binder_host::driver {

ReadResult readReturn(const uint8_t* buffer, size_t size, size_t* pos, Return* out) {
  if (*pos >= size) return ReadResult::kEnd;
  size_t left = size - *pos;
  if (left < sizeof(uint32_t)) {
    *pos = size;
    return ReadResult::kTruncated;
  }
  uint32_t code = 0;
  std::memcpy(&code, buffer + *pos, sizeof(code));
  size_t payload = payloadSize(code);
  if (left - sizeof(uint32_t) < payload) {
    *pos = size;
    return ReadResult::kTruncated;
  }
  out->code = code;
  out->payload = buffer + *pos + sizeof(uint32_t);
  out->size = payload;
  *pos += sizeof(uint32_t) + payload;
  return ReadResult::kReturn;
}

}  // namespace binder_host::driver
