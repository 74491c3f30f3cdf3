// The commands a thread writes to the binder driver, encoded as the driver reads them: a u32 code
// followed by its payload, back to back, little-endian.
//
// Threads: one buffer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver_protocol.h"

namespace binder_host::driver {

class CommandBuffer {
 public:
  // BC_TRANSACTION or BC_REPLY with `data`. The buffers `data` points to must stay alive until
  // the command has been written.
  void transaction(uint32_t command, const TransactionData& data);
  // BC_FREE_BUFFER of a received transaction buffer.
  void freeBuffer(uint64_t buffer);
  // BC_INCREFS / BC_ACQUIRE / BC_RELEASE / BC_DECREFS on `handle`.
  void handleRef(uint32_t command, uint32_t handle);
  // BC_INCREFS_DONE / BC_ACQUIRE_DONE echoing a node's pointer and cookie.
  void nodeDone(uint32_t command, uint64_t ptr, uint64_t cookie);
  // BC_REQUEST_DEATH_NOTIFICATION / BC_CLEAR_DEATH_NOTIFICATION.
  void deathNotification(uint32_t command, uint32_t handle, uint64_t cookie);
  // BC_DEAD_BINDER_DONE.
  void deadBinderDone(uint64_t cookie);
  // A command without payload (BC_ENTER_LOOPER, BC_REGISTER_LOOPER, BC_EXIT_LOOPER).
  void plain(uint32_t command);

  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Drops the first `count` bytes (what the driver consumed).
  void consume(size_t count);
  void clear() { bytes_.clear(); }

 private:
  void put(const void* value, size_t size);
  void putU32(uint32_t value) { put(&value, sizeof(value)); }
  void putU64(uint64_t value) { put(&value, sizeof(value)); }

  std::vector<uint8_t> bytes_;
};

}  // namespace binder_host::driver
