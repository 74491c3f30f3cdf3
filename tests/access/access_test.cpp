// Access control of the socket transport. By default a service takes clients of its own uid and
// root only: a client running as another uid (the tests run as root, so a child drops to an
// unused uid) is turned away with a clear answer. A service directory that group or others may
// write is refused by services and clients alike; one that another user owns is refused by
// services, and by clients other than root (which may reach any user's services).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camera_fixture.h"
#include "process_counts.h"
#include "temp_dir.h"

namespace {

using sc_test::ChildProcess;

constexpr uid_t kStranger = 54321;

std::string baseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// "check null", or a status other than 0: not served.
bool refused(const std::string& line) {
  return line == "check null" ||
         (line.rfind("check status ", 0) == 0 && line.rfind("check status 0 ", 0) != 0);
}

class SocketTransportAccess : public binder_test::SocketTransportTest {
 protected:
  void SetUp() override {
    binder_test::SocketTransportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid";
    instance_ = sc_test::uniqueInstance("access");
    service_ = sc_test::startService(instance_);
    ASSERT_NE(service_, nullptr);
    socketFile_ = sc_test::ServiceDir::socketIn(serviceDir(), instance_);
    ASSERT_FALSE(socketFile_.empty());
  }

  // What a `check` client run as `uid` with `dir` as its service directory printed.
  std::string checkAs(uid_t uid, const std::string& dir) {
    std::unique_ptr<ChildProcess> client = sc_test::startClient(
        {"as-uid", std::to_string(uid), "check", instance_}, {"BINDER_SERVICE_DIR=" + dir});
    std::string line;
    if (!client->readLine(&line))
      line = "(no answer: " + sc_test::describeWaitStatus(client->wait()) + ")";
    client->wait();
    return line;
  }

  std::string instance_;
  std::unique_ptr<ChildProcess> service_;
  std::string socketFile_;
};

TEST_F(SocketTransportAccess, ClientOfAnotherUidIsTurnedAwayAndTheServiceCarriesOn) {
  std::string served = checkAs(0, serviceDir());
  ASSERT_EQ(served, "check status 0 result " + std::to_string(service_->pid()));
  sc_test::ProcessStats before = sc_test::settledStats(service_->pid());

  // The stranger reaches the very same socket through a directory of its own, so that only the
  // service's check of its peer can turn it away.
  binder_test::TempDir own;
  ASSERT_FALSE(own.path().empty());
  ASSERT_EQ(chown(own.path().c_str(), kStranger, kStranger), 0);
  std::string link = own.path() + "/" + baseName(socketFile_);
  ASSERT_EQ(::link(socketFile_.c_str(), link.c_str()), 0);
  ASSERT_EQ(chmod(link.c_str(), 0666), 0);

  std::string line = checkAs(kStranger, own.path());
  EXPECT_TRUE(refused(line)) << line;
  // Below the registry, the transport says why.
  std::unique_ptr<ChildProcess> probe =
      ChildProcess::start({STRANGER_PROBE, std::to_string(kStranger), link});
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(probe->readLine(&line));
  EXPECT_EQ(line, "connect status " + std::to_string(STATUS_PERMISSION_DENIED));
  probe->wait();

  EXPECT_EQ(kill(service_->pid(), 0), 0) << "the service died";
  EXPECT_EQ(checkAs(0, serviceDir()), served);
  sc_test::ProcessStats after = sc_test::settledStats(service_->pid());
  EXPECT_EQ(after.descriptors, before.descriptors)
      << "before " << sc_test::describe(before) << "; after " << sc_test::describe(after);
  EXPECT_EQ(after.threads, before.threads);
}

// A user the service refuses cannot hold its slots either: connections of that user that never
// say hello are answered and closed at once, so the service's own user is still served.
TEST_F(SocketTransportAccess, ARefusedUserHoldsNoSessionSlots) {
  std::string served = checkAs(0, serviceDir());
  ASSERT_EQ(served, "check status 0 result " + std::to_string(service_->pid()));
  sc_test::ProcessStats before = sc_test::settledStats(service_->pid());
  binder_test::TempDir own;
  ASSERT_EQ(chown(own.path().c_str(), kStranger, kStranger), 0);
  std::string link = own.path() + "/" + baseName(socketFile_);
  ASSERT_EQ(::link(socketFile_.c_str(), link.c_str()), 0);
  ASSERT_EQ(chmod(link.c_str(), 0666), 0);
  std::unique_ptr<ChildProcess> holder =
      ChildProcess::start({STRANGER_PROBE, std::to_string(kStranger), link, "80"});
  ASSERT_NE(holder, nullptr);
  std::string line;
  ASSERT_TRUE(holder->readLine(&line));
  EXPECT_EQ(line, "holding 80");
  // More connections than the service has slots, and still it serves its own user, with no
  // thread left for the stranger.
  EXPECT_EQ(checkAs(0, serviceDir()), served);
  sc_test::ProcessStats during = sc_test::settledStats(service_->pid());
  EXPECT_EQ(during.threads, before.threads) << sc_test::describe(during);
  holder->kill(SIGKILL);
  holder->wait();
}

struct UnsafeDir {
  const char* name;
  mode_t mode;
  uid_t owner;
  bool rootLooksUp;  // a root client still finds the service there (it may reach any user's)
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const UnsafeDir& value, std::ostream* out) {
  *out << value.name;
}

class SocketTransportUnsafeDirectory : public binder_test::SocketTransportTest,
                                       public ::testing::WithParamInterface<UnsafeDir> {
 protected:
  void SetUp() override {
    binder_test::SocketTransportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  }
  static void makeUnsafe(const std::string& path) {
    ASSERT_EQ(chown(path.c_str(), GetParam().owner, GetParam().owner), 0);
    ASSERT_EQ(chmod(path.c_str(), GetParam().mode), 0);
  }
};

TEST_P(SocketTransportUnsafeDirectory, ServiceRefusesToRegisterInIt) {
  binder_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  makeUnsafe(dir.path());
  std::string instance = sc_test::uniqueInstance("unsafe");
  std::unique_ptr<ChildProcess> service = ChildProcess::start(
      {sc_test::testServiceProgram(), instance}, {"BINDER_SERVICE_DIR=" + dir.path()});
  ASSERT_NE(service, nullptr);
  std::string line;
  ASSERT_TRUE(service->readLine(&line)) << sc_test::describeWaitStatus(service->wait());
  EXPECT_EQ(line.rfind("refused ", 0), 0u) << line;
  EXPECT_NE(line, "refused 0");
  EXPECT_EQ(sc_test::describeWaitStatus(service->wait()), "exit 3");
  EXPECT_TRUE(sc_test::ServiceDir::socketIn(dir.path(), instance).empty())
      << "a socket was made there";
}

TEST_P(SocketTransportUnsafeDirectory, ClientRefusesToConnectThroughIt) {
  std::string instance = sc_test::uniqueInstance("unsafe-client");
  std::unique_ptr<ChildProcess> service = sc_test::startService(instance);
  ASSERT_NE(service, nullptr);
  const std::string path = serviceDir();
  makeUnsafe(path);
  std::unique_ptr<ChildProcess> client = sc_test::startClient({"check", instance});
  std::string line;
  ASSERT_TRUE(client->readLine(&line));
  EXPECT_EQ(line, GetParam().rootLooksUp ? "check status 0 result " + std::to_string(service->pid())
                                         : "check null");
  client->wait();

  ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(path.c_str(), 0700), 0);
  client = sc_test::startClient({"check", instance});
  ASSERT_TRUE(client->readLine(&line));
  EXPECT_EQ(line, "check status 0 result " + std::to_string(service->pid()));
}

INSTANTIATE_TEST_SUITE_P(Directories, SocketTransportUnsafeDirectory,
                         ::testing::Values(UnsafeDir{"WritableByAll", 0777, 0, false},
                                           UnsafeDir{"WritableByGroup", 0770, 0, false},
                                           UnsafeDir{"WritableByOthers", 0703, 0, false},
                                           UnsafeDir{"OwnedByAnotherUser", 0700, kStranger, true}),
                         [](const ::testing::TestParamInfo<UnsafeDir>& test) {
                           return test.param.name;
                         });

}  // namespace
