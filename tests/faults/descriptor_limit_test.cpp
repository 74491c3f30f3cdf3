// Descriptor exhaustion on either side: a process that cannot open another descriptor gets a
// clear failure (never a crash or a hang) and works again once descriptors are free.
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "camera_fixture.h"
#include "camera_script.h"
#include "process_counts.h"

namespace {

using aidl::android::hardware::common::NativeHandle;

// UBSan's check of dynamic types probes memory through a pipe, which a process without a spare
// descriptor cannot open, so it reports every virtual call there as a fault. A process starved
// down to its last descriptor is therefore not tested in builds with that check.
#define SKIP_UNDER_TYPE_CHECKS()                                                         \
  do {                                                                                   \
    if (FAULTS_TYPE_CHECKED) GTEST_SKIP() << "UBSan's type check needs descriptors too"; \
  } while (false)

// "check null" or "check status <non-zero> ...": the client was not served.
bool refused(const std::string& line, const std::string& word) {
  return line == word + " null" ||
         (line.rfind(word + " status ", 0) == 0 && line.rfind(word + " status 0 ", 0) != 0);
}

using DescriptorLimit = sc_test::FaultTest<binder_test::Transport>;

TEST_P(DescriptorLimit, ClientWithoutSpareDescriptorsIsRefusedThenRecovers) {
  SKIP_UNDER_TYPE_CHECKS();
  std::string instance = sc_test::uniqueInstance("client-nofile");
  std::unique_ptr<sc_test::ChildProcess> service = sc_test::startService(instance);
  ASSERT_NE(service, nullptr);
  std::unique_ptr<sc_test::ChildProcess> client = sc_test::startClient({"nofile", instance});
  std::string line;
  ASSERT_TRUE(client->readLine(&line));
  EXPECT_TRUE(refused(line, "limited")) << line;
  ASSERT_TRUE(client->readLine(&line));
  EXPECT_EQ(line, "restored status 0 result " + std::to_string(service->pid()));
  EXPECT_EQ(sc_test::describeWaitStatus(client->wait()), "exit 0");
}

// A handle with more descriptors than the service can take: the call fails cleanly, the service
// stays up, and it serves the next client once the descriptors are gone again.
TEST_P(DescriptorLimit, ServiceThatCannotTakeTheDescriptorsRefusesTheCallAndRecovers) {
  std::string instance = sc_test::uniqueInstance("service-nofile");
  std::unique_ptr<sc_test::ChildProcess> service =
      sc_test::startService(instance, {"--nofile", "16"});
  ASSERT_NE(service, nullptr);
  auto camera = sc_test::connectCamera(instance);
  ASSERT_NE(camera, nullptr);
  int32_t result = 0;
  ASSERT_EQ(sc_test::statusCode(camera->InitCameraHal(&result)), 0);
  sc_test::ProcessStats before = sc_test::settledStats(service->pid());

  NativeHandle handle;
  for (int i = 0; i < 64; ++i) handle.fds.emplace_back(memfd_create("many", MFD_CLOEXEC));
  std::optional<NativeHandle> present(std::move(handle));
  // The service cannot take the descriptors. Over sockets the transport ends that session, and
  // the call says the peer is gone; over the driver that one call fails.
  EXPECT_EQ(sc_test::statusCode(camera->StartCamera(1, {}, present, &result)),
            transport() == binder_test::Transport::kSockets ? STATUS_DEAD_OBJECT
                                                            : STATUS_FAILED_TRANSACTION);
  present.reset();
  camera.reset();

  EXPECT_EQ(kill(service->pid(), 0), 0) << "the service died";
  std::unique_ptr<sc_test::ChildProcess> next = sc_test::startClient({"check", instance});
  std::string line;
  ASSERT_TRUE(next->readLine(&line));
  EXPECT_EQ(line, "check status 0 result " + std::to_string(service->pid()));
  next->wait();
  sc_test::ProcessStats after = sc_test::settledStats(service->pid());
  EXPECT_LE(after.descriptors, before.descriptors)
      << "before " << sc_test::describe(before) << "; after " << sc_test::describe(after);
}

INSTANTIATE_TRANSPORT_SUITE(DescriptorLimit);

// More clients than the service has descriptors for: the ones it cannot take are refused
// clearly, and once they leave it takes new clients again. Over sockets each client's session
// costs the service descriptors; over the driver it costs none.
class SocketTransportDescriptorLimit : public binder_test::SocketTransportTest {};

TEST_F(SocketTransportDescriptorLimit, ServiceOutOfDescriptorsForNewClientsRecoversWhenTheyLeave) {
  SKIP_UNDER_TYPE_CHECKS();
  std::string instance = sc_test::uniqueInstance("crowded");
  std::unique_ptr<sc_test::ChildProcess> service =
      sc_test::startService(instance, {"--nofile", "8"});
  ASSERT_NE(service, nullptr);
  std::vector<std::unique_ptr<sc_test::ChildProcess>> holders;
  int served = 0;
  int turnedAway = 0;
  for (int i = 0; i < 12; ++i) {
    holders.push_back(sc_test::startClient({"hold", instance}));
    std::string line;
    ASSERT_TRUE(holders.back()->readLine(&line)) << "client " << i << " hung";
    if (line.rfind("held status 0 ", 0) == 0) {
      ++served;
    } else {
      EXPECT_TRUE(refused(line, "held")) << line;
      ++turnedAway;
    }
  }
  EXPECT_GT(served, 0);
  EXPECT_GT(turnedAway, 0) << "the descriptor limit was never reached";
  holders.clear();

  EXPECT_EQ(kill(service->pid(), 0), 0) << "the service died";
  std::string line;
  EXPECT_TRUE(sc_test::eventually([&] {
    std::unique_ptr<sc_test::ChildProcess> next = sc_test::startClient({"check", instance});
    bool ok = next->readLine(&line) && line.rfind("check status 0 ", 0) == 0;
    next->wait();
    return ok;
  })) << line;
}

}  // namespace
