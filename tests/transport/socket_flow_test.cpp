// Flow control of the socket transport: a receiver's queue of one-way calls is bounded, and a
// sender of more large one-way calls than it holds waits until the receiver catches up; none is
// refused or lost. (The kernel driver instead refuses a one-way call while the receiver's space
// for them is full.)
#include <android/binder_auto_utils.h>
#include <gtest/gtest.h>

#include <android/binder_manager.h>

#include <signal.h>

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

// A service of this process whose one-way calls wait at a gate until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<int32_t> ran;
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
        std::unique_lock<std::mutex> lock(gate->mutex);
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
// to find the service closes with it, so the session ends and what it held is released even
// while the first call is still stuck in its handler. Another client is served meanwhile.
TEST_F(SocketTransportFlow, AOneWayFloodDelaysOnlyItsOwnSessionAndCannotHideItsDeath) {
  Gate gate;
  AIBinder* service = AIBinder_new(gateClass(), &gate);
  ASSERT_NE(service, nullptr);
  const std::string name = uniqueName("gate");
  ASSERT_EQ(EX_NONE, AServiceManager_addService(service, name.c_str()));
  const int32_t references = AIBinder_debugGetRefCount(service);  // ours and the name's
  // Far more than the queue (64 calls) and the socket hold, so that the flooder is held back
  // (a flooder that wrote everything and exited may be noticed dead before its calls were
  // read; they go with its session).
  constexpr int kCalls = 200;
  constexpr int kPadding = 8192;
  std::unique_ptr<ChildProcess> flooder = ChildProcess::start(
      {echoServiceProgram(), name, "flood", std::to_string(kCalls), std::to_string(kPadding)}, {},
      ChildStderr::kCollect);
  ASSERT_NE(flooder, nullptr);
  bool arrived;
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    arrived =
        gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !gate.ran.empty(); });
  }
  if (!arrived) {
    flooder->kill(SIGKILL);
    int status = flooder->wait();
    FAIL() << "no call arrived; the flooder ended with " << status << ": " << flooder->err();
  }
  // The first call waits at the gate; another client gets its own session and is answered.
  EXPECT_EQ(0, runEchoProgram({name, "lookup"}));
  // The flooder, held back with calls still to send, is killed: its death is noticed with the
  // gate still shut.
  flooder->kill(SIGKILL);
  flooder->wait();
  // Only the call at the gate still holds the service.
  EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(service) == references + 1; }))
      << AIBinder_debugGetRefCount(service) << " references, " << references << " before";
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(1u, gate.ran.size()) << "the first call is still at the gate";
    gate.open = true;
    gate.changed.notify_all();
  }
  EXPECT_TRUE(eventually([&] { return AIBinder_debugGetRefCount(service) == references; }));
  std::lock_guard<std::mutex> lock(gate.mutex);
  for (size_t i = 0; i < gate.ran.size(); ++i) ASSERT_EQ(static_cast<int32_t>(i), gate.ran[i]);
  AIBinder_decStrong(service);
}

}  // namespace
}  // namespace binder_test
