// How many clients one service holds over sockets, and what misbehaving ones can take from the
// others: thousands of sessions of several processes and users with the service's threads flat;
// sessions that hold the user's share and do nothing, or start a frame and never end it, keep
// another process of that user out for one deadline at most, and another user never; a service
// out of descriptors says so once a second however often its clients ask, and they back off.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "echo_client.h"
#include "echo_process.h"
#include "echo_protocol.h"
#include "process_counts.h"
#include "raw_peer.h"
#include "transport_param.h"

namespace binder_test {
namespace {

// The other user the service runs as (nobody); root is always served too.
constexpr uid_t kServiceUid = 65534;
// The echo service serves at most 4 threads + 1 calls at once.
constexpr int kServingThreads = 5;
// A service started with this many descriptors serves (256 - 64) / 2 = 96 sessions, 72 of them
// for one user.
constexpr int kSmallDescriptorLimit = 256;
constexpr int kSmallUserShare = 72;

std::string socketOf(const std::string& dir, const std::string& instance) {
  std::string path = dir + "/" + instance;
  path.replace(path.rfind('/'), 1, "%2F");
  return path;
}

class SocketTransportCapacity : public SocketTransportTest {
 protected:
  // Starts the echo service as kServiceUid in this case's directory (handed to that user),
  // with `descriptors` as its descriptor limit when not 0, and waits until it listens.
  void startService(const std::string& stem, int descriptors = 0) {
    ASSERT_EQ(0, chown(serviceDir().c_str(), kServiceUid, kServiceUid));
    instance_ = uniqueName(stem);
    std::vector<std::string> argv;
    if (descriptors > 0) {
      argv = {"/usr/bin/prlimit", "--nofile=" + std::to_string(descriptors), "--"};
    }
    argv.insert(argv.end(),
                {echoServiceProgram(), "--as-uid", std::to_string(kServiceUid), instance_});
    service_ = ChildProcess::start(argv, {}, ChildStderr::kCollect);
    ASSERT_NE(service_, nullptr);
    path_ = socketOf(serviceDir(), instance_);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path_); }));
  }

  // Starts `processes` client processes of `uid` that hold `sessions` sessions each as `how`
  // says (session_holder.cpp), and waits until each has set them up; the sessions the service
  // took in all.
  int hold(uid_t uid, int processes, int sessions, const std::string& how) {
    auto holder =
        ChildProcess::start({BINDER_TEST_SESSION_HOLDER, "--as-uid", std::to_string(uid), path_,
                             std::to_string(processes), std::to_string(sessions), how});
    EXPECT_NE(holder, nullptr);
    if (holder == nullptr) return 0;
    int taken = 0;
    for (int i = 0; i < processes; ++i) {
      std::string line;
      if (!holder->waitForLine("holding ", &line, std::chrono::seconds(120))) {
        ADD_FAILURE() << "a holder process did not set up its sessions";
        break;
      }
      taken += std::stoi(line.substr(8));
    }
    holders_.push_back(std::move(holder));
    return taken;
  }

  // Whether a process of `uid` finds the service (a lookup of its own, the public API).
  bool lookUpAs(uid_t uid) {
    return runEchoProgram({"--as-uid", std::to_string(uid), instance_, "lookup"}) == 0;
  }
  // Whether one of processes of `uid` that look the service up again and again finds it; the
  // bound is against hanging only.
  bool lookUpAsEventually(uid_t uid) {
    for (int attempt = 0; attempt < 120; ++attempt) {
      if (lookUpAs(uid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  std::string instance_;
  std::string path_;
  std::unique_ptr<ChildProcess> service_;
  std::vector<std::unique_ptr<ChildProcess>> holders_;
};

// 2000 sessions at once, of 250 processes of two users, each session holding the service's
// binder: the service's threads stay those it had before (the event loop's added), and no more
// than its pool of serving threads ever joined them.
TEST_F(SocketTransportCapacity, TwoThousandSessionsOfSeveralProcessesAndUsersCostNoThreadEach) {
  startService("crowd");
  const ProcessStats before = settledStats(service_->pid());
  std::atomic<bool> watching{true};
  std::atomic<int> mostThreads{0};
  std::thread sampler([&] {
    while (watching.load()) {
      int threads = readProcessStats(service_->pid()).threads;
      int seen = mostThreads.load();
      while (threads > seen && !mostThreads.compare_exchange_weak(seen, threads)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  constexpr int kHolders = 10;  // five of each user, 25 processes of 8 sessions each
  int taken = 0;
  for (int h = 0; h < kHolders; ++h) taken += hold(h % 2 == 0 ? kServiceUid : 0, 25, 8, "lookup");
  EXPECT_EQ(2000, taken);
  // Once the serving threads of the lookups went idle: the loop's thread and no other.
  EXPECT_TRUE(
      eventually([&] { return readProcessStats(service_->pid()).threads == before.threads + 1; }));
  const ProcessStats held = settledStats(service_->pid());
  watching.store(false);
  sampler.join();
  EXPECT_EQ(before.threads + 1, held.threads);
  EXPECT_LE(mostThreads.load(), before.threads + 1 + kServingThreads);
  EXPECT_TRUE(lookUpAs(kServiceUid)) << "the service still takes another client";
  std::printf("2000 sessions: service %s before, %s with them; %.1f KiB resident per session\n",
              describe(before).c_str(), describe(held).c_str(),
              static_cast<double>(held.rssKiB - before.rssKiB) / 2000.0);
}

// Processes of one user that hold all of its share and do nothing (each session holds the
// service's binder, so none is ever idle) keep another process of that user out until their
// sessions were quiet for the idle time, once; root is served all along.
TEST_F(SocketTransportCapacity, ProcessesHoldingTheirUsersShareKeepAnotherOutOneIdleTimeAtMost) {
  startService("share", kSmallDescriptorLimit);
  ASSERT_EQ(kSmallUserShare, hold(kServiceUid, kSmallUserShare / 8, 8, "lookup"));
  // Root (this process) still gets in: by hand, since root's lookups do not trust a directory
  // of another user.
  RawPeer root(path_);
  EXPECT_TRUE(root.handshake()) << "another user is served while this one's share is full";
  // Room is made after the idle time (10 s).
  EXPECT_TRUE(lookUpAsEventually(kServiceUid)) << "a process of the user whose share is held";
}

// Sessions that start a frame and never end it (a byte, or a byte at a time, on the control
// socket or on a channel, or a hello begun) are ended within the frame time, whatever they
// hold; so even a user's whole share of them keeps another process of the user out only so long.
class SocketTransportPartialFrames : public SocketTransportCapacity,
                                     public testing::WithParamInterface<const char*> {};

TEST_P(SocketTransportPartialFrames, AreEndedInTimeAndLetTheSameUserInAgain) {
  startService("partial", kSmallDescriptorLimit);
  ASSERT_EQ(kSmallUserShare, hold(kServiceUid, kSmallUserShare / 8, 8, GetParam()));
  for (auto& holder : holders_) {
    // Bound against hanging only: the frame time is 5 s.
    EXPECT_TRUE(holder->waitForText("all closed", std::chrono::seconds(60)));
  }
  // A session's share comes back a moment after its sockets closed, when its end has run.
  EXPECT_TRUE(lookUpAsEventually(kServiceUid));
}

INSTANTIATE_TEST_SUITE_P(Attacks, SocketTransportPartialFrames,
                         testing::Values("byte-on-control", "trickle-control", "byte-on-channel",
                                         "trickle-channel", "byte-before-hello"),
                         [](const testing::TestParamInfo<const char*>& attack) {
                           std::string name = attack.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The lowest descriptor number `pid` does not use: with its soft limit there, it can open none.
rlim_t lowestFreeDescriptor(pid_t pid) {
  std::set<int> used;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    used.insert(std::stoi(entry.path().filename().string()));
  }
  int lowest = 0;
  while (used.count(lowest) != 0) ++lowest;
  return static_cast<rlim_t>(lowest);
}

binder_status_t echoOnce(AIBinder* binder) {
  int32_t value = 0;
  std::vector<uint8_t> back;
  return echo(binder, 1, {1}, &value, &back);
}

size_t linesContaining(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

// A client that keeps calling a service that has no descriptor for a new channel: each call
// fails (STATUS_FAILED_TRANSACTION), the client waits longer and longer before it asks again,
// and the service logs its shortage once a second at most.
TEST_F(SocketTransportTest, AServiceOutOfDescriptorsSaysSoOnceASecondAndItsClientBacksOff) {
  const std::string instance = uniqueName("starved");
  auto service = ChildProcess::start({echoServiceProgram(), instance}, {}, ChildStderr::kCollect);
  ASSERT_NE(service, nullptr);
  ndk::SpAIBinder binder(AServiceManager_getService(instance.c_str()));
  ASSERT_NE(binder.get(), nullptr);
  // A call held in its callback keeps the session's channel, so every other call needs a new one.
  auto held = std::make_unique<HeldCall>(binder.get());
  rlimit previous{};
  ASSERT_EQ(0, prlimit(service->pid(), RLIMIT_NOFILE, nullptr, &previous));
  rlimit starved = previous;
  starved.rlim_cur = lowestFreeDescriptor(service->pid());
  ASSERT_EQ(0, prlimit(service->pid(), RLIMIT_NOFILE, &starved, nullptr));
  const auto start = std::chrono::steady_clock::now();
  int calls = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    EXPECT_EQ(STATUS_FAILED_TRANSACTION, echoOnce(binder.get()));
    ++calls;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(0, prlimit(service->pid(), RLIMIT_NOFILE, &previous, nullptr));
  held.reset();
  // Pauses of 10, 20, 40 ... ms up to 1 s leave about ten channel requests in 3 s; calls that
  // did not wait would make thousands.
  EXPECT_LE(calls, 20) << "calls in " << seconds << " s";
  EXPECT_EQ(STATUS_OK, echoOnce(binder.get())) << "the session works once descriptors are back";
  service->kill(SIGKILL);
  service->wait();
  std::printf("%d calls in %.1f s while the service had no descriptor; %zu lines of its shortage\n",
              calls, seconds, linesContaining(service->err(), "out of descriptors"));
  EXPECT_LE(linesContaining(service->err(), "out of descriptors"), static_cast<size_t>(seconds) + 2)
      << service->err();
  EXPECT_GE(linesContaining(service->err(), "out of descriptors"), 1u) << "it was said";
}

}  // namespace
}  // namespace binder_test
