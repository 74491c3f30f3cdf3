// The service's socket file deleted while the service runs: sessions already made keep working,
// a new client finds no service (a clear null, not a hang), and the service itself carries on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "camera_fixture.h"
#include "camera_script.h"

namespace {

class SocketTransportSocketFile : public binder_test::SocketTransportTest {};

TEST_F(SocketTransportSocketFile, DeletedUnderTheServiceKeepsSessionsAndTurnsNewClientsAway) {
  std::string instance = sc_test::uniqueInstance("unlinked");
  std::unique_ptr<sc_test::ChildProcess> service = sc_test::startService(instance);
  ASSERT_NE(service, nullptr);
  auto camera = sc_test::connectCamera(instance);
  ASSERT_NE(camera, nullptr);

  std::string socketFile = sc_test::ServiceDir::socketIn(serviceDir(), instance);
  ASSERT_FALSE(socketFile.empty()) << "no socket in " << serviceDir();
  ASSERT_EQ(unlink(socketFile.c_str()), 0);

  std::vector<uint8_t> data = {5, 6, 7};
  int32_t result = 0;
  EXPECT_EQ(sc_test::statusCode(camera->SendData(9, data, &result)), 0);
  EXPECT_EQ(result, camera_script::checksum(data) ^ 9);

  std::unique_ptr<sc_test::ChildProcess> newcomer = sc_test::startClient({"check", instance});
  std::string line;
  ASSERT_TRUE(newcomer->readLine(&line));
  EXPECT_EQ(line, "check null");
  EXPECT_EQ(sc_test::describeWaitStatus(newcomer->wait()), "exit 0");

  EXPECT_EQ(kill(service->pid(), 0), 0) << "the service died";
  EXPECT_EQ(sc_test::statusCode(camera->InitCameraHal(&result)), 0);
  EXPECT_EQ(result, service->pid());
}

}  // namespace
