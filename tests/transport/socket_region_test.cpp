// The receive regions of a session across processes: large calls travel through them both ways,
// and both mappings (this side's region and the peer's) go as soon as the session ends, also when
// it ends by the peer's death while proxies of it are still held.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "echo_client.h"
#include "echo_process.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

// Mappings of receive regions (memfds named "binder-receive") in this process.
int regionMappings() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("binder-receive") != std::string::npos) ++count;
  }
  return count;
}

class SocketTransportRegions : public SocketTransportTest {};

TEST_F(SocketTransportRegions, GoWithTheSessionWhenThePeerDies) {
  ASSERT_EQ(regionMappings(), 0);
  EchoProcess service(uniqueName("regions"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  EXPECT_EQ(regionMappings(), 2) << "ours, and the service's";
  // Large enough to go through the regions both ways, many times over their size.
  const std::vector<uint8_t> bytes(300000, 0x3c);
  for (int i = 0; i < 20; ++i) {
    int32_t value = 0;
    std::vector<uint8_t> back;
    ASSERT_EQ(STATUS_OK, echo(binder.get(), i, bytes, &value, &back));
    ASSERT_EQ(value, i);
    ASSERT_EQ(back, bytes);
  }
  EXPECT_EQ(regionMappings(), 2) << "calls reuse the regions";
  service.kill();
  EXPECT_TRUE(eventually([&] { return !AIBinder_isAlive(binder.get()); }));
  EXPECT_TRUE(eventually([] { return regionMappings() == 0; })) << regionMappings();
}

}  // namespace
}  // namespace binder_test
