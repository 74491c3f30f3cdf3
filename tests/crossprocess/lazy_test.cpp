// Lazy services (AServiceManager_registerLazyService and its companions) across processes: a
// service started on demand by its first client's call, ending after its last client went away
// and the grace period passed, started again by the next call; one that persists; the
// active-services callback's calls in order; tryUnregister refused while a client holds the
// service, and reRegister.
//
// Over sockets the start on demand is socket activation: systemd-socket-activate listens on the
// name's socket path and hands the listening socket to the service at the first connection (as a
// systemd socket unit does). It gives the socket once: after the service has ended, the case runs
// it again, where systemd would keep listening itself. Over the driver binder-servicemanager
// starts the service: the case declares it in an init file of BINDER_INIT_DIR, and a client's
// wait for the name starts it, each time it is not running.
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
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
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

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The runs of the lazy echo service from one start on: what they printed, and whether the last
// one ended as the platform ends a lazy service (it prints "ended", then exits with status 0).
class LazyRun {
 public:
  virtual ~LazyRun() = default;
  virtual std::string out() = 0;
  // True once what the runs printed contains `text` (within a bound against hanging).
  virtual bool waitForText(const std::string& text) = 0;
  // True if the service ended within `limit` (it printed "ended" and exited with status 0).
  virtual bool endsWithin(std::chrono::milliseconds limit) = 0;
  virtual void kill() = 0;
};

// Over sockets: one run of systemd-socket-activate, which starts the service at the first
// connection and ends with it.
class ActivatedRun final : public LazyRun {
 public:
  explicit ActivatedRun(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
  std::string out() override { return child_->out(); }
  bool waitForText(const std::string& text) override { return child_->waitForText(text); }
  bool endsWithin(std::chrono::milliseconds limit) override {
    if (!binder_test::endsWithin(*child_, limit)) return false;
    int status = child_->wait();
    EXPECT_EQ(0, exitCode(status)) << child_->err();
    return exitCode(status) == 0 && child_->out().find("ended\n") != std::string::npos;
  }
  void kill() override { child_->kill(SIGKILL); }

 private:
  std::unique_ptr<ChildProcess> child_;
};

// Over the driver: the runs binder-servicemanager starts from the declaration, which append what
// they print to `output` and write their pid to `output`.pid; read from `offset` on.
class DeclaredRun final : public LazyRun {
 public:
  DeclaredRun(std::string output, size_t offset) : output_(std::move(output)), offset_(offset) {}
  std::string out() override {
    std::string text = fileText(output_);
    return text.size() > offset_ ? text.substr(offset_) : "";
  }
  bool waitForText(const std::string& text) override {
    return eventually([&] { return out().find(text) != std::string::npos; },
                      std::chrono::seconds(20));
  }
  // The service manager, its parent, reaps it and logs its exit status; here it is gone once
  // its pid names no process or a zombie.
  bool endsWithin(std::chrono::milliseconds limit) override {
    return eventually(
        [&] {
          const std::string text = out();
          return text.size() >= 6 && text.compare(text.size() - 6, 6, "ended\n") == 0 && gone();
        },
        limit);
  }
  // Kills the last run and waits until the service manager has forgotten its name, so that the
  // next case is not handed the dead binder.
  void kill() override {
    pid_t pid = lastPid();
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] {
      ndk::SpAIBinder left(AServiceManager_checkService(kLazyName));
      return gone() && left.get() == nullptr;
    }));
  }

 private:
  pid_t lastPid() { return static_cast<pid_t>(std::atol(fileText(output_ + ".pid").c_str())); }
  // The last run's pid names no process, or one that ended and is not reaped yet.
  bool gone() {
    pid_t pid = lastPid();
    return pid <= 0 || processGone(pid);
  }

  const std::string output_;
  const size_t offset_;
};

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
      const char* dir = std::getenv("BINDER_INIT_DIR");
      if (dir == nullptr || *dir == '\0') {
        GTEST_SKIP() << "BINDER_INIT_DIR is not set: no init directory of binder-servicemanager "
                        "to declare the service in";
      }
      declaration_ = std::string(dir) + "/lazy_test.rc";
      output_ = "/tmp/lazy-echo-" + std::to_string(getpid()) + ".out";
      return;
    }
    activator_ = onPath("systemd-socket-activate");
    if (activator_.empty()) {
      GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    }
  }

  void TearDown() override {
    if (declaration_.empty()) return;
    unlink(declaration_.c_str());
    DeclaredRun(output_, 0).kill();
    unlink(output_.c_str());
    unlink((output_ + ".pid").c_str());
  }

  // The lazy echo service in `mode`, started at the first call of a client, and over the driver
  // again at each call while it is not running.
  std::unique_ptr<LazyRun> activate(const std::string& mode) {
    if (transport() == Transport::kDriver) return declare(mode);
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
    return std::make_unique<ActivatedRun>(std::move(child));
  }

  // Declares the service for binder-servicemanager; the runs print to output_.
  std::unique_ptr<LazyRun> declare(const std::string& mode) {
    std::ofstream rc(declaration_, std::ios::trunc);
    rc << "service lazy-test-echo " << echoServiceProgram() << " " << kLazyName << " " << mode
       << " " << output_ << "\n"
       << "    interface aidl " << kLazyName << "\n"
       << "    disabled\n    oneshot\n";
    for (const char* name :
         {"BINDER_LAZY_GRACE_MS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name))
        rc << "    setenv " << name << " " << value << "\n";
    }
    rc.close();
    if (!rc) return nullptr;
    return std::make_unique<DeclaredRun>(output_, fileText(output_).size());
  }

  std::string activator_;
  std::string declaration_;  // over the driver
  std::string output_;
};

TEST_P(LazyServiceTest, StartsOnTheFirstCallEndsAfterTheLastClientAndStartsAgain) {
  std::unique_ptr<LazyRun> first = activate("lazy");
  ASSERT_NE(first, nullptr);
  {
    ndk::SpAIBinder service = calledService();
    ASSERT_NE(service.get(), nullptr);
    ASSERT_TRUE(first->waitForText("clients 1\n")) << first->out();
    // A client holds it: the grace period passes and it stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGraceMs));
    EXPECT_EQ(STATUS_OK, echoOnce(service.get()));
  }
  ASSERT_TRUE(first->endsWithin(std::chrono::seconds(20))) << first->out();
  EXPECT_EQ("published\nclients 1\nclients 0\nended\n", first->out());

  std::unique_ptr<LazyRun> second = activate("lazy");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(calledService().get(), nullptr);
  EXPECT_TRUE(second->waitForText("published\nclients 1\n")) << second->out();
  second->kill();
}

TEST_P(LazyServiceTest, PersistingServiceStaysAfterItsLastClient) {
  std::unique_ptr<LazyRun> service = activate("lazy-persist");
  ASSERT_NE(service, nullptr);
  ASSERT_NE(calledService().get(), nullptr);
  // The callback still hears that the clients went; the process stays.
  ASSERT_TRUE(service->waitForText("published\nclients 1\nclients 0\n")) << service->out();
  EXPECT_FALSE(service->endsWithin(std::chrono::milliseconds(3 * kGraceMs)));
  EXPECT_NE(calledService().get(), nullptr);
  EXPECT_TRUE(service->waitForText("clients 0\nclients 1\n")) << service->out();
  service->kill();
}

// Calls that arrive around the end of the grace period, while the service may be withdrawing and
// leaving: each is served, by the service still there or by the one started again (over sockets
// the activator is run again each time the service ended, as systemd keeps listening).
TEST_P(LazyServiceTest, ACallArrivingWhileTheServiceLeavesIsServedOrFindsItStartedAgain) {
  std::atomic<bool> done{false};
  std::atomic<int> activations{0};
  std::unique_ptr<LazyRun> declared;
  std::thread activator;
  if (transport() == Transport::kDriver) {
    declared = activate("lazy");
    ASSERT_NE(declared, nullptr);
  } else {
    activator = std::thread([&] {
      while (!done) {
        std::unique_ptr<LazyRun> run = activate("lazy");
        if (run == nullptr) return;
        ++activations;
        while (!done && !run->endsWithin(std::chrono::milliseconds(100))) {
        }
        if (done) run->kill();
      }
    });
  }
  constexpr int kRounds = 12;
  // From a little before the service leaves to a little after it. Over sockets it leaves the
  // grace period after its last client; over the driver the service manager, which counts the
  // clients once a second, first says they went 1 to 2 s after the last one let go.
  const bool driver = transport() == Transport::kDriver;
  const int firstPause = driver ? kGraceMs + 1000 : kGraceMs - 60;
  const int step = driver ? 90 : 10;
  int served = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(firstPause + step * round));
    if (calledService().get() != nullptr) ++served;
  }
  done = true;
  if (activator.joinable()) activator.join();
  EXPECT_EQ(kRounds, served);
  // Some of the calls came after a service had left.
  size_t starts = declared != nullptr ? countOf(declared->out(), "published\n")
                                      : static_cast<size_t>(activations.load());
  EXPECT_GT(starts, 1u);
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
