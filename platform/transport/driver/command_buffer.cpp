#include "command_buffer.h"

#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binder protocol is encoded as LE");

namespace binder_host::driver {

void CommandBuffer::put(const void* value, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
}

void CommandBuffer::transaction(uint32_t command, const TransactionData& data) {
  putU32(command);
  put(&data, sizeof(data));
}

void CommandBuffer::freeBuffer(uint64_t buffer) {
  putU32(kBcFreeBuffer);
  putU64(buffer);
}

void CommandBuffer::handleRef(uint32_t command, uint32_t handle) {
  putU32(command);
  putU32(handle);
}

void CommandBuffer::nodeDone(uint32_t command, uint64_t ptr, uint64_t cookie) {
  putU32(command);
  putU64(ptr);
  putU64(cookie);
}

void CommandBuffer::deathNotification(uint32_t command, uint32_t handle, uint64_t cookie) {
  putU32(command);
  putU32(handle);  // binder_handle_cookie is packed: the cookie follows at offset 4
  putU64(cookie);
}

void CommandBuffer::deadBinderDone(uint64_t cookie) {
  putU32(kBcDeadBinderDone);
  putU64(cookie);
}

void CommandBuffer::plain(uint32_t command) {
  putU32(command);
}

void CommandBuffer::consume(size_t count) {
  if (count >= bytes_.size()) {
    bytes_.clear();
  } else {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
  }
}

}  // namespace binder_host::driver
