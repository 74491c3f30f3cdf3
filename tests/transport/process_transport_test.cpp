// The socket transport behind the process-level seam (process_transport.h), as the selector
// picks it without BINDER_DEVICE: listing the registry with the serving process of each name.
// White-box: links the static library.
#include "seam/process_transport.h"

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "echo_process.h"
#include "local_binder.h"
#include "seam/transport_selector.h"
#include "transport_param.h"

namespace binder_test {
namespace {

using binder_host::ServiceEntry;

class SocketTransportProcess : public SocketTransportTest {};

std::vector<ServiceEntry> listed() {
  std::vector<ServiceEntry> entries;
  EXPECT_EQ(STATUS_OK, binder_host::processTransport().listServices(&entries));
  return entries;
}

TEST_F(SocketTransportProcess, TheSelectorPicksSocketsWithoutADevice) {
  ASSERT_TRUE(binder_host::selectedDevice().empty());
  std::vector<ServiceEntry> entries = listed();
  EXPECT_TRUE(entries.empty());
}

// Names served by this process and by another are listed, sorted, with the process that serves
// each; a socket file whose service died and files that no name makes are not.
TEST_F(SocketTransportProcess, ListServicesGivesEachLiveNameWithItsProcess) {
  LocalObject local;
  ASSERT_EQ(EX_NONE, AServiceManager_addService(local.binder(), "b.here"));
  EchoProcess other("a.there");
  ASSERT_NE(other.binder().get(), nullptr);
  EchoProcess dead("c.dead");
  ASSERT_NE(dead.binder().get(), nullptr);
  dead.kill();  // leaves its socket file behind
  ASSERT_EQ(0, access((serviceDir() + "/c.dead").c_str(), F_OK));
  for (const char* stray : {"d%zz", "e%41"}) {
    int fd = open((serviceDir() + "/" + stray).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }

  std::vector<ServiceEntry> entries = listed();
  ASSERT_EQ(2u, entries.size());
  EXPECT_EQ("a.there", entries[0].instance);
  EXPECT_EQ(other.pid(), entries[0].pid);
  EXPECT_EQ("b.here", entries[1].instance);
  EXPECT_EQ(getpid(), entries[1].pid);
}

TEST_F(SocketTransportProcess, ListServicesDecodesNamesItHadToEscape) {
  LocalObject local;
  const std::string name = "vendor.zorva.test.IThing/default 1%";
  ASSERT_EQ(EX_NONE, AServiceManager_addService(local.binder(), name.c_str()));
  std::vector<ServiceEntry> entries = listed();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(name, entries[0].instance);
}

}  // namespace
}  // namespace binder_test
