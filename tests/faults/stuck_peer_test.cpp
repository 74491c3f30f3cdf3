// Peers that stop reading. A synchronous call has no deadline, as in binder: a caller waits for
// a stuck peer, and is released the moment the peer's socket closes, with STATUS_DEAD_OBJECT. A
// peer that resumes answers the call it held, whole.
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <random>

#include "camera_fixture.h"
#include "camera_script.h"
#include "process_counts.h"

namespace {

using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

struct Case {
  const char* name;
  int signal;            // sent to the stopped service while the call is in flight
  int32_t expectedCode;  // of the call
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const Case& value, std::ostream* out) {
  *out << value.name;
}

using StoppedService = sc_test::FaultTest<std::tuple<binder_test::Transport, Case>>;

TEST_P(StoppedService, CallInFlightEndsWhenTheServiceResumesOrDies) {
  std::string instance = sc_test::uniqueInstance("stopped");
  std::unique_ptr<sc_test::ChildProcess> service = sc_test::startService(instance);
  ASSERT_NE(service, nullptr);
  std::shared_ptr<ISecureCamera> camera = sc_test::connectCamera(instance);
  ASSERT_NE(camera, nullptr);

  // Larger than the socket buffers: over sockets the writer is held up by the peer that stopped
  // reading; over the driver the call waits in the driver for the reply.
  std::vector<uint8_t> data(1000000);
  std::mt19937 rng(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  service->kill(SIGSTOP);
  ASSERT_TRUE(sc_test::eventually([&] { return binder_test::processStopped(service->pid()); }))
      << "the service never stopped";
  std::atomic<pid_t> caller{0};
  std::future<std::pair<int32_t, int32_t>> call = std::async(std::launch::async, [&] {
    caller.store(static_cast<pid_t>(syscall(SYS_gettid)));
    int32_t result = 0;
    int32_t code = sc_test::statusCode(camera->SendData(3, data, &result));
    return std::make_pair(code, result);
  });
  bool waiting = sc_test::eventually(
      [&] { return caller.load() != 0 && sc_test::threadBlockedInIo(caller.load()); });
  // A call that never waited still ends below, one way or the other.
  EXPECT_TRUE(waiting) << "the call never waited on the stopped service";
  service->kill(std::get<1>(GetParam()).signal);
  if (std::get<1>(GetParam()).signal == SIGKILL) service->wait();
  std::pair<int32_t, int32_t> outcome = call.get();
  EXPECT_EQ(outcome.first, std::get<1>(GetParam()).expectedCode);
  int32_t result = 0;
  if (std::get<1>(GetParam()).expectedCode == 0) {
    EXPECT_EQ(outcome.second, camera_script::checksum(data) ^ 3);
    EXPECT_EQ(sc_test::statusCode(camera->InitCameraHal(&result)), 0);
  } else {
    EXPECT_EQ(sc_test::statusCode(camera->InitCameraHal(&result)), STATUS_DEAD_OBJECT);
  }
}

INSTANTIATE_TRANSPORT_SUITE_WITH(StoppedService,
                                 ::testing::Values(Case{"Resumed", SIGCONT, 0},
                                                   Case{"Killed", SIGKILL, STATUS_DEAD_OBJECT}));

// A listener in the service's place that accepts and then says nothing: the connecting client
// waits, and gets a clear "no service" once the listener closes the connection.
class SocketTransportStuckPeer : public binder_test::SocketTransportTest {};

TEST_F(SocketTransportStuckPeer, SilentListenerIsGivenUpWhenItCloses) {
  std::string instance = sc_test::uniqueInstance("silent");
  std::string socketFile;
  {
    std::unique_ptr<sc_test::ChildProcess> service = sc_test::startService(instance);
    ASSERT_NE(service, nullptr);
    socketFile = sc_test::ServiceDir::socketIn(serviceDir(), instance);
  }
  ASSERT_FALSE(socketFile.empty());
  unlink(socketFile.c_str());

  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketFile.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketFile.c_str(), socketFile.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  std::unique_ptr<sc_test::ChildProcess> client = sc_test::startClient({"check", instance});
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 60000), 1) << "the client never connected";
  int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  close(accepted);
  close(listener);

  std::string line;
  ASSERT_TRUE(client->readLine(&line));
  EXPECT_EQ(line, "check null");
  EXPECT_EQ(sc_test::describeWaitStatus(client->wait()), "exit 0");
}

}  // namespace
