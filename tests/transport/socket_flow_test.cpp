// Flow control of the socket transport: a receiver's queue of one-way calls is bounded, and a
// sender of more large one-way calls than it holds waits until the receiver catches up; none is
// refused or lost. (The kernel driver instead refuses a one-way call while the receiver's space
// for them is full.)
#include <android/binder_auto_utils.h>
#include <gtest/gtest.h>

#include <android/binder_manager.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "echo_client.h"
#include "echo_process.h"
#include "echo_protocol.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

class SocketTransportFlow : public SocketTransportTest {};

TEST_F(SocketTransportFlow, ASenderOfLargeOneWayCallsIsHeldBackNotRefused) {
  EchoProcess service(uniqueName("flow"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  constexpr int kCount = 40;  // 40 x 500000 bytes: far more than the receiver queues
  int sent = 0;
  ASSERT_EQ(STATUS_OK, sendOneways(binder.get(), kCount, 500000, &sent)) << "after " << sent;
  std::vector<int32_t> record;
  EXPECT_TRUE(eventually(
      [&] { return fetchRecord(binder.get(), &record) == STATUS_OK && record.size() == kCount; }));
  for (int i = 0; i < static_cast<int>(record.size()); ++i) ASSERT_EQ(i, record[i]);
}

// A service of this process whose one-way calls wait at a gate until the test opens it. It
// keeps the binder the first call carried.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<int32_t> ran;
  ndk::SpAIBinder first;
};

AIBinder_Class* gateClass() {
  // The echo service's descriptor, so that its program can flood this one as a client.
  static AIBinder_Class* clazz = AIBinder_Class_define(
      kEchoDescriptor, [](void* args) { return args; }, [](void*) {},
      [](AIBinder* binder, transaction_code_t code, const AParcel* in,
         AParcel*) -> binder_status_t {
        if (code != kRecordOneway) return STATUS_UNKNOWN_TRANSACTION;
        auto* gate = static_cast<Gate*>(AIBinder_getUserData(binder));
        int32_t value = -1;
        AParcel_readInt32(in, &value);
        ndk::SpAIBinder carried;
        AParcel_readStrongBinder(in, carried.getR());
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (gate->ran.empty()) gate->first = carried;
        gate->ran.push_back(value);
        gate->changed.notify_all();
        gate->changed.wait(lock, [gate] { return gate->open; });
        return STATUS_OK;
      });
  return clazz;
}

// A peer that floods one-way calls fills its session's queue (64 calls) and is then held back:
// this process reads no more of that session's control socket until the calls have run. That
// costs the flooding session only, and cannot hide the peer's death: the channel the peer used
// to find the service closes with it, so the session ends and the peer's objects die (their
// death recipients run) even while the first call is still stuck in its handler. Another client
// is served meanwhile. The calls that had arrived still run, in order, once the gate opens.
TEST_F(SocketTransportFlow, AOneWayFloodDelaysOnlyItsOwnSessionAndCannotHideItsDeath) {
  Gate gate;
  AIBinder* service = AIBinder_new(gateClass(), &gate);
  ASSERT_NE(service, nullptr);
  const std::string name = uniqueName("gate");
  ASSERT_EQ(EX_NONE, AServiceManager_addService(service, name.c_str()));
  const int32_t references = AIBinder_debugGetRefCount(service);  // ours and the name's
  // Far more than the queue (64 calls) and the socket hold, so that the flooder is held back
  // and still sending when it is killed.
  constexpr int kCalls = 200;
  constexpr int kPadding = 8192;
  // However the case ends, the calls are let through and have run before the gate goes.
  struct Opener {
    Gate& gate;
    AIBinder* service;
    int32_t references;
    ~Opener() {
      {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
      }
      eventually([this] { return AIBinder_debugGetRefCount(service) <= references; });
    }
  } opener{gate, service, references};
  std::unique_ptr<ChildProcess> flooder =
      ChildProcess::start({echoServiceProgram(), name, "flood", std::to_string(kCalls),
                           std::to_string(kPadding), "binder"},
                          {}, ChildStderr::kCollect);
  ASSERT_NE(flooder, nullptr);
  bool arrived;
  ndk::SpAIBinder flooderObject;
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    arrived =
        gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !gate.ran.empty(); });
    flooderObject = gate.first;
  }
  if (!arrived) {
    flooder->kill(SIGKILL);
    int status = flooder->wait();
    FAIL() << "no call arrived; the flooder ended with " << status << ": " << flooder->err();
  }
  ASSERT_NE(flooderObject.get(), nullptr);
  std::atomic<int> deaths{0};
  ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new(
      [](void* cookie) { static_cast<std::atomic<int>*>(cookie)->fetch_add(1); }));
  ASSERT_EQ(STATUS_OK, AIBinder_linkToDeath(flooderObject.get(), recipient.get(), &deaths));
  // The first call waits at the gate and the queue fills: each queued call holds the service,
  // beside our reference, the name's and the one the flooder's session holds.
  constexpr int32_t kQueued = 64;
  EXPECT_TRUE(eventually([&] {
    return AIBinder_debugGetRefCount(service) >= references + 2 + kQueued;
  })) << AIBinder_debugGetRefCount(service)
      << " references, " << references << " before";
  // Another client gets its own session and is answered.
  EXPECT_EQ(0, runEchoProgram({name, "lookup"}));
  // The flooder, held back with calls still to send, is killed: its death is noticed with the
  // gate still shut.
  flooder->kill(SIGKILL);
  flooder->wait();
  EXPECT_TRUE(eventually([&] { return deaths.load() == 1; }));
  EXPECT_FALSE(AIBinder_isAlive(flooderObject.get()));
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(1u, gate.ran.size()) << "the first call is still at the gate";
    gate.open = true;
    gate.changed.notify_all();
  }
  // Every call that had arrived runs, and then nothing holds the service any more.
  EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(service) == references; }));
  std::lock_guard<std::mutex> lock(gate.mutex);
  EXPECT_GT(gate.ran.size(), static_cast<size_t>(kQueued));
  for (size_t i = 0; i < gate.ran.size(); ++i) ASSERT_EQ(static_cast<int32_t>(i), gate.ran[i]);
  gate.first = ndk::SpAIBinder();
  AIBinder_decStrong(service);
}

}  // namespace
}  // namespace binder_test
