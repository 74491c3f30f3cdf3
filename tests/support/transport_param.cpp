/*
 * Matches each case with the one transport this process can use, and builds service and instance
 * names. enter() skips a case whose transport differs from processTransport(); a matching sockets
 * case gets its own directory, published in the environment before the case starts its processes.
 */
#include "transport_param.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

namespace binder_test {

const char* transportName(Transport transport) {
  return transport == Transport::kDriver ? "Driver" : "Sockets";
}

void PrintTo(Transport transport, std::ostream* out) {
  *out << transportName(transport);
}

Transport processTransport() {
  // The rule libbinder_ndk.so applies: the driver when BINDER_DEVICE names a device.
  const char* device = getenv("BINDER_DEVICE");
  return device != nullptr && device[0] != '\0' ? Transport::kDriver : Transport::kSockets;
}

std::string uniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  // The pid separates processes and the counter separates calls within one: "echo" may give
  // "echo/812.1", then "echo/812.2".
  return stem + "/" + std::to_string(getpid()) + "." + std::to_string(++counter);
}

void CrossProcessTest::enter(Transport transport) {
  transport_ = transport;
  if (transport != processTransport()) {
    if (transport == Transport::kDriver) {
      GTEST_SKIP() << "the driver transport runs where BINDER_DEVICE names a binder device "
                      "(tools/vm/driver-tests.sh); this process uses sockets";
    }
    // Reached only when processTransport() chose the driver, so getenv() is not null here.
    GTEST_SKIP() << "this process uses the driver transport (BINDER_DEVICE="
                 << getenv("BINDER_DEVICE")
                 << "); the socket instances run where BINDER_DEVICE is unset";
  }
  if (transport == Transport::kSockets) {
    dir_ = std::make_unique<TempDir>("binder-test");
    ASSERT_FALSE(dir_->path().empty());
    setenv("BINDER_SERVICE_DIR", dir_->path().c_str(), 1);
  }
}

std::string nameOf(const std::string& text) {
  // The sign is spelled out so that -1 and 1 get different names: "-1" gives "minus1", while "a-b"
  // gives "a_b".
  std::string name = text.rfind('-', 0) == 0 ? "minus" : "";
  for (size_t i = name.empty() ? 0 : 1; i < text.size(); ++i) {
    char c = text[i];
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name.empty() ? "empty" : name;
}

}  // namespace binder_test
