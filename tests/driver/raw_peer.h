// A peer that speaks the driver protocol by hand on its own descriptor, with none of the
// platform's checks: it sends and answers whatever a test scripts, to show how the platform
// treats a hostile process.
//
// Threads: one thread at a time per peer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/command_buffer.h"
#include "driver/driver_protocol.h"

namespace driver_test {

using binder_host::driver::CommandBuffer;
using binder_host::driver::FlatObject;
using binder_host::driver::TransactionData;

// A received transaction or reply, copied out of the peer's mapping.
struct RawMessage {
  TransactionData tr{};
  std::vector<uint8_t> data;
  std::vector<uint64_t> offsets;
};

// What a transaction sends: bytes, and the offsets of the flat objects in them.
struct RawPayload {
  std::vector<uint8_t> data;
  std::vector<uint64_t> offsets;

  void putU32(uint32_t value);
  void putObject(const FlatObject& object);  // records its offset
  void putBytes(const std::vector<uint8_t>& bytes);
};

class RawPeer {
 public:
  RawPeer() = default;
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool open(const std::string& device);

  // A two-way call; returns the BR code that ended it (BR_REPLY, BR_DEAD_REPLY, BR_FAILED_REPLY)
  // with the reply copied into `*reply`. Reference requests met on the way are acknowledged.
  uint32_t call(uint32_t handle, uint32_t code, const RawPayload& payload, RawMessage* reply,
                uint32_t flags = binder_host::driver::kTfAcceptFds);

  // Makes this thread a looper and answers incoming transactions with `answer` until it returns
  // false (the transaction it got is then answered with an empty reply first).
  using Answer = std::function<bool(const RawMessage& request, RawPayload* reply, uint32_t* flags)>;
  void serve(const Answer& answer);

  // The status word of a reply sent with TF_STATUS_CODE, or 0.
  static int32_t statusOf(const RawMessage& reply);

 private:
  // Writes `out` and reads once; false on an ioctl error.
  bool talk(CommandBuffer* out, std::vector<uint8_t>* in);
  void copyMessage(const TransactionData& tr, RawMessage* message) const;

  int fd_ = -1;
  void* map_ = nullptr;
  size_t mapSize_ = 0;
};

// Handle of the service called `name` in the peer, through the service manager; 0 if none.
uint32_t rawCheckService(RawPeer* peer, const std::string& name);
// Registers the peer's node (ptr, cookie) as `name`; true on success.
bool rawAddService(RawPeer* peer, const std::string& name, uint64_t ptr, uint64_t cookie);

}  // namespace driver_test
