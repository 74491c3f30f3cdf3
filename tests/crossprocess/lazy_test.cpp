// Lazy services (AServiceManager_registerLazyService and its companions) across processes: a
// service started on demand by its first client's call, ending after its last client went away
// and the grace period passed, started again by the next call; one that persists; the
// active-services callback's calls in order; tryUnregister refused while a client holds the
// service, and reRegister.
//
// Over sockets the start on demand is socket activation: systemd-socket-activate listens on the
// name's socket path and hands the listening socket to the service at the first connection (as a
// systemd socket unit does). It gives the socket once: after the service has ended, the case runs
// it again, where systemd would keep listening itself.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "echo_client.h"
#include "echo_process.h"
#include "local_binder.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

constexpr int kGraceMs = 300;
// A name of the per-case registry that its socket file spells as it is.
constexpr const char* kLazyName = "lazy.echo";

// The path of `program` on PATH, or empty.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path == nullptr ? "/usr/bin:/bin" : path;
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(start, colon - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

// True if the child's output ends (it exited) within `limit`.
bool endsWithin(ChildProcess& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    if (!child.readLine(&line, left)) return child.outputEnded();
  }
}

binder_status_t echoOnce(AIBinder* binder) {
  int32_t back = 0;
  std::vector<uint8_t> bytes;
  binder_status_t status = echo(binder, 7, {1, 2, 3}, &back, &bytes);
  if (status == STATUS_OK && back != 7) return STATUS_BAD_VALUE;
  return status;
}

// The lazy service's binder after one call on it answered (a first call starts the service);
// null if it could not be found or did not answer.
ndk::SpAIBinder calledService() {
  ndk::SpAIBinder service(AServiceManager_getService(kLazyName));
  if (service.get() == nullptr || echoOnce(service.get()) != STATUS_OK) return nullptr;
  return service;
}

// The grace period of kGraceMs for this process and the services it starts.
class LazyTest : public TransportTest {
 protected:
  void SetUp() override {
    setenv("BINDER_LAZY_GRACE_MS", std::to_string(kGraceMs).c_str(), 1);
    TransportTest::SetUp();
  }
};

class LazyServiceTest : public LazyTest {
 protected:
  void SetUp() override {
    LazyTest::SetUp();
    if (IsSkipped()) return;
    if (transport() == Transport::kDriver) {
      GTEST_SKIP() << "over the driver binder-servicemanager does not yet start declared services";
    }
    activator_ = onPath("systemd-socket-activate");
    if (activator_.empty()) {
      GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    }
  }

  // systemd-socket-activate listening on the socket path of kLazyName, to run the echo service in
  // `mode` at the first connection.
  std::unique_ptr<ChildProcess> activate(const std::string& mode) {
    const std::string path = serviceDir() + "/" + kLazyName;
    unlink(path.c_str());  // left by the service that ended
    // The activator hands the service only the variables it is told to.
    std::vector<std::string> argv = {activator_, "--listen=" + path};
    for (const char* name : {"BINDER_SERVICE_DIR", "BINDER_LAZY_GRACE_MS", "ASAN_OPTIONS",
                             "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (std::getenv(name) != nullptr) argv.push_back(std::string("--setenv=") + name);
    }
    argv.insert(argv.end(), {echoServiceProgram(), kLazyName, mode});
    std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, {}, ChildStderr::kCollect);
    if (child == nullptr) return nullptr;
    struct stat info;
    if (!eventually([&] { return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode); })) {
      return nullptr;
    }
    return child;
  }

  std::string activator_;
};

TEST_P(LazyServiceTest, StartsOnTheFirstCallEndsAfterTheLastClientAndStartsAgain) {
  std::unique_ptr<ChildProcess> first = activate("lazy");
  ASSERT_NE(first, nullptr);
  {
    ndk::SpAIBinder service = calledService();
    ASSERT_NE(service.get(), nullptr);
    ASSERT_TRUE(first->waitForText("clients 1\n"));
    // A client holds it: the grace period passes and it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGraceMs));
    EXPECT_EQ(STATUS_OK, echoOnce(service.get()));
  }
  ASSERT_TRUE(endsWithin(*first, std::chrono::seconds(20))) << first->out();
  EXPECT_EQ(0, exitCode(first->wait())) << first->err();
  EXPECT_EQ("published\nclients 1\nclients 0\n", first->out());

  std::unique_ptr<ChildProcess> second = activate("lazy");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(calledService().get(), nullptr);
  EXPECT_TRUE(second->waitForText("published\nclients 1\n"));
  second->kill(SIGKILL);
}

TEST_P(LazyServiceTest, PersistingServiceStaysAfterItsLastClient) {
  std::unique_ptr<ChildProcess> service = activate("lazy-persist");
  ASSERT_NE(service, nullptr);
  ASSERT_NE(calledService().get(), nullptr);
  // The callback still hears that the clients went; the process stays.
  ASSERT_TRUE(service->waitForText("published\nclients 1\nclients 0\n"));
  EXPECT_FALSE(endsWithin(*service, std::chrono::milliseconds(3 * kGraceMs)));
  EXPECT_NE(calledService().get(), nullptr);
  EXPECT_TRUE(service->waitForText("clients 0\nclients 1\n"));
  service->kill(SIGKILL);
}

// Calls that arrive around the end of the grace period, while the service may be withdrawing and
// leaving: each is served, by the service still there or by the one started again (here the
// activator is run again each time the service ended, as systemd keeps listening).
TEST_P(LazyServiceTest, ACallArrivingWhileTheServiceLeavesIsServedOrFindsItStartedAgain) {
  std::atomic<bool> done{false};
  std::atomic<int> starts{0};
  std::thread activations([&] {
    while (!done) {
      std::unique_ptr<ChildProcess> service = activate("lazy");
      if (service == nullptr) return;
      ++starts;
      while (!done && !endsWithin(*service, std::chrono::milliseconds(100))) {
      }
      if (done) service->kill(SIGKILL);
      service->wait();
    }
  });
  constexpr int kRounds = 12;
  int served = 0;
  for (int round = 0; round < kRounds; ++round) {
    // From a little before the end of the grace period to a little after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(kGraceMs - 60 + 10 * round));
    if (calledService().get() != nullptr) ++served;
  }
  done = true;
  activations.join();
  EXPECT_EQ(kRounds, served);
  // Some of the calls came after a service had left.
  EXPECT_GT(starts.load(), 1);
}

INSTANTIATE_TRANSPORT_SUITE(LazyServiceTest);

// This process serves a lazy binder (persisting, so that the test process never exits) and a
// helper process is its client. Like any service it serves from a thread pool, where the service
// manager's word on its clients arrives over the driver.
class LazyRegistrationTest : public LazyTest {
 protected:
  void SetUp() override {
    LazyTest::SetUp();
    if (IsSkipped()) return;
    ABinderProcess_startThreadPool();
    AServiceManager_forceLazyServicesPersist(true);
    AServiceManager_setActiveServicesCallback(
        [](bool hasClients, void* context) {
          auto* self = static_cast<LazyRegistrationTest*>(context);
          std::lock_guard<std::mutex> lock(self->mutex_);
          self->told_.push_back(hasClients);
          self->changed_.notify_all();
          return false;
        },
        this);
  }
  void TearDown() override { AServiceManager_setActiveServicesCallback(nullptr, nullptr); }

  // Waits until the callback has been told `expected`, in that order.
  bool told(const std::vector<bool>& expected) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return told_.size() >= expected.size(); });
    return told_ == expected;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> told_;
};

TEST_P(LazyRegistrationTest,
       TryUnregisterIsRefusedWhileAClientHoldsTheServiceAndReRegisterPutsItBack) {
  const std::string name = uniqueName("lazy-local");
  LocalObject lazy;
  ASSERT_EQ(STATUS_OK, AServiceManager_registerLazyService(lazy.binder(), name.c_str()));
  EchoProcess holder(uniqueName("holder"));
  ndk::SpAIBinder echoBinder = holder.binder();
  ASSERT_NE(echoBinder.get(), nullptr);
  ASSERT_EQ(STATUS_OK, call(echoBinder.get(), kHold, [&](AParcel* in) {
              return AParcel_writeStrongBinder(in, lazy.binder());
            }));
  ASSERT_TRUE(told({true}));
  EXPECT_FALSE(AServiceManager_tryUnregister());
  EXPECT_EQ(0, runEchoProgram({name, "lookup"}));

  ASSERT_EQ(STATUS_OK, call(echoBinder.get(), kDropHeld, [](AParcel*) { return STATUS_OK; }));
  ASSERT_TRUE(told({true, false}));
  EXPECT_TRUE(AServiceManager_tryUnregister());
  EXPECT_EQ(kEchoExitNotFound, runEchoProgram({name, "lookup"}));

  AServiceManager_reRegister();
  EXPECT_EQ(0, runEchoProgram({name, "lookup"}));
  // That lookup was a client that came and went.
  EXPECT_TRUE(told({true, false, true, false}));
}

INSTANTIATE_TRANSPORT_SUITE(LazyRegistrationTest);

}  // namespace
}  // namespace binder_test
