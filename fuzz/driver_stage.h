// The stage of the driver transport's fuzzers: a DriverProcess of its own on the tests' stand-in
// for the kernel (tests/driver/fake_device.h), which answers the process's reads with returns the
// harness writes, and the checks made once an input is played.
//
// The stage plays the kernel's part where the kernel would act: the descriptors of FD objects are
// installed (opened on /dev/null) for the entries of an offset table that the kernel would accept
// (aligned, inside the data, each after the previous one), and every other FD entry carries -1,
// so that the process never closes a descriptor that is not its own. BR_SPAWN_LOOPER is never
// sent: a looper thread would share the script with the harness.
//
// After the input (finish): every scripted read has been served and the work a thread defers
// (released nodes) has run; each buffer handed over was freed exactly once; each BR_INCREFS and
// BR_ACQUIRE was acknowledged and each BR_DEAD_BINDER answered; every handle acquired was
// released and no proxy is left. The harness then destroys the stage and checks that no
// descriptor or binder of the input is alive.
//
// Threads: one harness thread.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver/driver_process.h"
#include "driver/node_table.h"
#include "fake_device.h"

namespace fuzz {

namespace dr = binder_host::driver;

class DriverStage;

// Writes one read of returns (at most the 256 bytes a thread reads at once), counting what the
// checks expect of the process. A return that does not fit is left out.
class ReturnWriter {
 public:
  static constexpr size_t kReadSize = 256;

  explicit ReturnWriter(DriverStage* stage) : stage_(stage) {}

  bool fits(size_t payload) const { return returns_.bytes().size() + 4 + payload <= kReadSize; }
  // A return without payload, or one of the known returns with its payload; BR_SPAWN_LOOPER
  // becomes BR_NOOP, and a code that names a buffer or a reference goes through the methods below.
  void code(uint32_t code, const std::vector<uint8_t>& payload = {});
  void ptrCookie(uint32_t code, const dr::NodeKey& key);
  void deadBinder(uint64_t cookie);
  // BR_TRANSACTION, BR_TRANSACTION_SEC_CTX or BR_REPLY handing over `tr`'s buffer.
  void transaction(uint32_t code, const dr::TransactionData& tr);
  // Up to three bytes that end the read in the middle of a code.
  void torn(const std::vector<uint8_t>& bytes);

  std::vector<uint8_t> bytes() const { return returns_.bytes(); }

 private:
  DriverStage* stage_;
  driver_test::Returns returns_;
};

using ReadScript = std::function<void(ReturnWriter&)>;

class DriverStage {
 public:
  // A fresh process on a fresh stand-in, with `nodes` local binders that its first call sends.
  explicit DriverStage(size_t nodes);
  ~DriverStage();

  // The key of node `index` once the first call has sent it; a key of no node otherwise.
  dr::NodeKey node(size_t index) const;

  // Places `data` and `offsets` in the receive mapping, descriptors installed as the kernel
  // would (see above). `installed` (if given) receives the descriptors, in table order.
  dr::TransactionData place(std::vector<uint8_t> data, const std::vector<uint64_t>& offsets,
                            std::vector<int>* installed = nullptr);
  // Bytes in the mapping that hold no FD object wherever they are read from: where buffers of
  // arbitrary address and size may point. Returns its start.
  uint64_t placeScratch(std::vector<uint8_t> bytes);
  const dr::MappedRegion& region() const { return device_->region(); }

  // The next read of the process returns what `read` writes at that moment.
  void script(ReadScript read);

  // The first call: sends the nodes to handle `handle`, two-way unless `oneway`. A two-way call's
  // reply goes to `*reply` (reset first).
  binder_status_t firstCall(uint32_t handle, bool oneway, AParcel* reply);
  // A two-way call without request elements.
  binder_status_t call(uint32_t handle, AParcel* reply);

  // Serves every read left, runs the deferred work and checks the process's answers (see above);
  // aborts on a finding.
  void finish();

  driver_test::FakeDevice& device() { return *device_; }

 private:
  friend class ReturnWriter;

  driver_test::FakeDevice* device_ = nullptr;  // owned by process_
  std::unique_ptr<dr::DriverProcess> process_;
  std::vector<AIBinder*> nodes_;  // one strong reference each, until finish
  size_t scripted_ = 0;
  size_t served_ = 0;
  // What the returns served so far ask of the process.
  std::vector<uint64_t> delivered_;  // buffers handed over
  size_t acks_ = 0;                  // BR_INCREFS and BR_ACQUIRE
  size_t deaths_ = 0;                // BR_DEAD_BINDER
};

}  // namespace fuzz
