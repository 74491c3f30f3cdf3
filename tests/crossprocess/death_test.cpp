// A service that dies, even by SIGKILL in the middle of a call: every call fails with
// STATUS_DEAD_OBJECT, each death recipient runs once, everything of the session is released,
// and a restarted service is found again by its name.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "echo_client.h"
#include "echo_fixture.h"
#include "echo_process.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

constexpr auto kWithinASecond = std::chrono::milliseconds(1000);

struct DeathCount {
  std::atomic<int> died{0};
  std::atomic<int> unlinked{0};
};

// Links a recipient that counts into `count`; the recipient lives as long as the returned owner.
ndk::ScopedAIBinder_DeathRecipient linkCounter(AIBinder* binder, DeathCount* count) {
  ndk::ScopedAIBinder_DeathRecipient recipient(
      AIBinder_DeathRecipient_new([](void* cookie) { static_cast<DeathCount*>(cookie)->died++; }));
  AIBinder_DeathRecipient_setOnUnlinked(
      recipient.get(), [](void* cookie) { static_cast<DeathCount*>(cookie)->unlinked++; });
  EXPECT_EQ(STATUS_OK, AIBinder_linkToDeath(binder, recipient.get(), count));
  return recipient;
}

binder_status_t simpleEcho(AIBinder* binder) {
  int32_t value = 0;
  std::vector<uint8_t> back;
  return echo(binder, 1, {1, 2, 3}, &value, &back);
}

class DeathTest : public TransportTest {};

TEST_P(DeathTest, KilledDuringAStreamOfCalls) {
  std::string name = uniqueName("stream");
  auto service = std::make_unique<EchoProcess>(name);
  ndk::SpAIBinder binder = service->binder();
  ASSERT_NE(binder.get(), nullptr);
  DeathCount deaths;
  ndk::ScopedAIBinder_DeathRecipient recipient = linkCounter(binder.get(), &deaths);

  std::atomic<int> calls{0};
  std::atomic<bool> done{false};
  binder_status_t last = STATUS_OK;
  std::thread caller([&] {
    while ((last = simpleEcho(binder.get())) == STATUS_OK) calls++;
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return calls.load() >= 50; }));
  service->kill();
  EXPECT_TRUE(eventually([&] { return done.load(); }, kWithinASecond));
  EXPECT_TRUE(eventually([&] { return deaths.died.load() == 1; }, kWithinASecond));
  caller.join();
  EXPECT_EQ(STATUS_DEAD_OBJECT, last);
  EXPECT_FALSE(AIBinder_isAlive(binder.get()));
  EXPECT_EQ(STATUS_DEAD_OBJECT, simpleEcho(binder.get()));
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_ping(binder.get()));
  EXPECT_EQ(1, deaths.died.load());
  EXPECT_EQ(1, deaths.unlinked.load());

  // Restarted under the same name, the service is found again.
  service = std::make_unique<EchoProcess>(name);
  ndk::SpAIBinder again = service->binder();
  ASSERT_NE(again.get(), nullptr);
  EXPECT_NE(again.get(), binder.get());
  EXPECT_EQ(STATUS_OK, simpleEcho(again.get()));
  EXPECT_EQ(1, deaths.died.load());
}

TEST_P(DeathTest, AnIdleProxyLearnsOfTheDeathAtOnce) {
  EchoProcess service(uniqueName("idle"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  DeathCount deaths;
  ndk::ScopedAIBinder_DeathRecipient recipient = linkCounter(binder.get(), &deaths);
  service.kill();
  // No call is in flight: the transport tells all the same (the session's control socket, the
  // driver's death notice).
  EXPECT_TRUE(eventually([&] { return deaths.died.load() == 1; }, kWithinASecond));
  EXPECT_FALSE(AIBinder_isAlive(binder.get()));
  EXPECT_EQ(STATUS_DEAD_OBJECT, AIBinder_linkToDeath(binder.get(), recipient.get(), &deaths));
  EXPECT_EQ(1, deaths.died.load());
}

TEST_P(DeathTest, KilledWhileACallWaitsForItsReply) {
  EchoProcess service(uniqueName("block"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  std::atomic<bool> done{false};
  binder_status_t result = STATUS_OK;
  std::thread caller([&] {
    result = call(binder.get(), kBlock, nullptr);
    done = true;
  });
  // Give the call time to arrive; whether or not it did, it must end the same way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  service.kill();
  EXPECT_TRUE(eventually([&] { return done.load(); }, kWithinASecond));
  caller.join();
  EXPECT_EQ(STATUS_DEAD_OBJECT, result);
}

TEST_P(DeathTest, KilledDuringANestedCallback) {
  EchoProcess service(uniqueName("nested-death"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  DeathCount deaths;
  ndk::ScopedAIBinder_DeathRecipient recipient = linkCounter(binder.get(), &deaths);
  auto state = std::make_shared<CallbackState>();
  ndk::SpAIBinder callback = newCallback(state);
  binder_status_t result = call(binder.get(), kCallBackAndDie, [&](AParcel* in) {
    return AParcel_writeStrongBinder(in, callback.get());
  });
  EXPECT_EQ(STATUS_DEAD_OBJECT, result);
  EXPECT_EQ(1, state->events.load());
  EXPECT_TRUE(eventually([&] { return deaths.died.load() == 1; }, kWithinASecond));
  // What the dead service held of ours is released.
  callback = ndk::SpAIBinder();
  EXPECT_TRUE(eventually([&] { return state->destroyed.load(); }, kWithinASecond));
}

TEST_P(DeathTest, EverythingOfADeadSessionIsReleased) {
  // Some runtimes (the thread sanitizer) start a helper thread with the first thread made; under
  // a user-mode emulator a joined thread leaves the task list a moment after the join returns.
  std::thread([] {}).join();
  int threadsBefore = settledStats(getpid()).threads;
  int fdsBefore = openFdCount();
  const bool sessionThreads = transport() == Transport::kSockets;
  auto state = std::make_shared<CallbackState>();
  {
    EchoProcess service(uniqueName("release"));
    ndk::SpAIBinder binder = service.binder();
    ASSERT_NE(binder.get(), nullptr);
    // Several call sockets at once, and an object of ours that the service keeps.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(STATUS_OK, simpleEcho(binder.get()));
      });
    }
    for (std::thread& thread : threads) thread.join();
    ndk::SpAIBinder callback = newCallback(state);
    ASSERT_EQ(STATUS_OK, call(binder.get(), kHold, [&](AParcel* in) {
                return AParcel_writeStrongBinder(in, callback.get());
              }));
    callback = ndk::SpAIBinder();
    EXPECT_FALSE(state->destroyed.load());
    service.kill();
    // Even while this process still holds the dead proxy, the session's sockets and threads go.
    // (Over the driver a session has neither: its looper threads belong to the process, stay
    // once started and may hand death notices to a thread of their own.)
    if (sessionThreads) {
      EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore; }));
    }
    EXPECT_TRUE(eventually([&] { return openFdCount() == fdsBefore; }));
    EXPECT_TRUE(eventually([&] { return state->destroyed.load(); }, kWithinASecond));
  }
  if (sessionThreads) {
    EXPECT_EQ(threadsBefore, threadCount());
  }
  EXPECT_EQ(fdsBefore, openFdCount());
}

// A service that ends normally is gone for its recipients and from the registry.
TEST_P(DeathTest, AServiceThatExitsIsGoneForRecipientsAndTheRegistry) {
  EchoProcess service(uniqueName("exit"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  DeathCount deaths;
  ndk::ScopedAIBinder_DeathRecipient recipient = linkCounter(binder.get(), &deaths);
  ASSERT_EQ(STATUS_OK, call(binder.get(), kExit, nullptr, nullptr, FLAG_ONEWAY));
  service.reap();
  EXPECT_TRUE(eventually([&] { return deaths.died.load() == 1; }));
  EXPECT_FALSE(AIBinder_isAlive(binder.get()));
  EXPECT_EQ(STATUS_DEAD_OBJECT, simpleEcho(binder.get()));
  EXPECT_TRUE(eventually([&] {
    ndk::SpAIBinder found(AServiceManager_checkService(service.instance().c_str()));
    return found.get() == nullptr;
  }));
  EXPECT_EQ(1, deaths.died.load());
}

INSTANTIATE_TRANSPORT_SUITE(DeathTest);

// A client that sends one-way calls and exits at once: every call that reached the service
// before the client went still runs there, in order, also when each carries a binder of the
// client (the service then receives objects of a process that is gone). Every round is a new
// client, so the service's reading of the last calls races with its noticing of the death again
// and again.
struct GoneSenderCase {
  const char* name;
  bool withBinder;
};

void PrintTo(const GoneSenderCase& c, std::ostream* os) {
  *os << c.name;
}

using GoneSenderTest = EchoFixture<std::tuple<Transport, GoneSenderCase>>;

TEST_P(GoneSenderTest, EveryOneWayCallOfAClientThatExitedRuns) {
  constexpr int kRounds = 32;
  constexpr int kCalls = 40;
  std::vector<std::string> flood = {service().instance(), "flood", std::to_string(kCalls), "0"};
  if (std::get<1>(GetParam()).withBinder) flood.push_back("binder");
  std::vector<int32_t> record;
  for (int round = 1; round <= kRounds; ++round) {
    ASSERT_EQ(0, runEchoProgram(flood)) << "round " << round;
    const size_t expected = static_cast<size_t>(round * kCalls);
    EXPECT_TRUE(eventually(
        [&] { return fetchRecord(binder(), &record) == STATUS_OK && record.size() >= expected; }));
    ASSERT_EQ(expected, record.size()) << "round " << round << " lost one-way calls";
  }
  for (size_t i = 0; i < record.size(); ++i) {
    ASSERT_EQ(static_cast<int32_t>(i % kCalls), record[i]) << "at " << i;
  }
}

INSTANTIATE_TRANSPORT_SUITE_WITH(GoneSenderTest,
                                 testing::Values(GoneSenderCase{"Plain", false},
                                                 GoneSenderCase{"CarryingItsBinder", true}));

}  // namespace
}  // namespace binder_test
