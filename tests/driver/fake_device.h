// A stand-in for the kernel's binder device, which does not run on this machine: it keeps what
// the process writes, answers reads from a script, and offers a receive mapping in memory where a
// test lays out the transactions the "driver" delivers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/driver_device.h"
#include "driver/driver_protocol.h"

namespace driver_test {

using binder_host::driver::FlatObject;
using binder_host::driver::TransactionData;

class FakeDevice : public binder_host::driver::DriverDevice {
 public:
  FakeDevice();

  // The next read returns these returns (one call to writeRead each). When the script is empty a
  // read fails as a device that went away (-ECONNREFUSED).
  void script(std::vector<uint8_t> returns);
  // The next read returns what `make` builds at that moment (it may look at what was sent).
  void script(std::function<std::vector<uint8_t>()> make);

  // Puts `data` and `offsets` into the mapping; a transaction naming them.
  TransactionData place(const std::vector<uint8_t>& data, const std::vector<uint64_t>& offsets);

  // Every command written so far, in order, as "CODE payload-hex" lines for BC_ codes the tests
  // name (see describe()).
  std::vector<std::string> commands() const;
  // The raw bytes written, for commands whose payload a test decodes itself.
  std::vector<uint8_t> written() const;

  // Each BC_TRANSACTION and BC_REPLY written, with copies of its data and offsets.
  struct Sent {
    TransactionData tr{};
    std::vector<uint8_t> data;
    std::vector<uint64_t> offsets;
  };
  std::vector<Sent> sent() const;

  // Every descriptor the transport closed through the device, in order. They are closed for real
  // unless holdClosed(true) keeps them open, so that a test can tell a close through the device
  // from one made elsewhere (by a parcel that took the descriptor), and a second close of the
  // same number from a first.
  std::vector<int> closed() const;
  void holdClosed(bool hold);

  int writeRead(binder_host::driver::WriteRead* wr) const override;
  int writeOnly(const uint8_t* commands, size_t size) const override;
  int setMaxThreads(uint32_t) const override { return 0; }
  int becomeContextManager(const FlatObject&) const override { return 0; }
  void threadExit() const override {}
  void closeReceived(int fd) const override;

 private:
  explicit FakeDevice(std::unique_ptr<std::vector<uint8_t>> memory);
  void record(const uint8_t* commands, size_t size) const;

  mutable std::mutex mutex_;
  mutable std::deque<std::function<std::vector<uint8_t>()>> reads_;
  mutable std::vector<uint8_t> written_;
  mutable std::vector<Sent> sent_;
  mutable std::vector<int> closed_;
  bool holdClosed_ = false;
  const std::unique_ptr<std::vector<uint8_t>> memory_;
  size_t used_ = 0;
};

// Builds a read buffer of returns.
class Returns {
 public:
  Returns& code(uint32_t code);
  Returns& transaction(uint32_t code, const TransactionData& tr);
  Returns& ptrCookie(uint32_t code, uint64_t ptr, uint64_t cookie);
  Returns& cookie(uint32_t code, uint64_t cookie);
  Returns& raw(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A command's name as the tests spell it ("BC_FREE_BUFFER", ...).
std::string commandName(uint32_t code);

}  // namespace driver_test
