// The service process SIGKILLed under a client: in the middle of a call, in the middle of a
// callback to the client, and in the middle of a stream of 1000000-byte GetData replies. The
// client's call must fail with STATUS_DEAD_OBJECT (never hang, never return a torn answer), its
// death recipients must run once, and every later call must fail the same way.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "camera_fixture.h"
#include "camera_script.h"
#include "process_counts.h"

namespace {

using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using camera_script::CallbackMode;
using sc_test::ChildProcess;

// Counts the deaths reported for a binder.
struct DeathWatch {
  std::atomic<int> died{0};
  ndk::ScopedAIBinder_DeathRecipient recipient{AIBinder_DeathRecipient_new(
      [](void* cookie) { static_cast<DeathWatch*>(cookie)->died.fetch_add(1); })};

  void watch(ISecureCamera& camera) {
    ASSERT_EQ(AIBinder_linkToDeath(camera.asBinder().get(), recipient.get(), this), STATUS_OK);
  }
};

void expectDeadFromNowOn(ISecureCamera& camera, DeathWatch& watch) {
  EXPECT_TRUE(sc_test::eventually([&] { return watch.died.load() == 1; }))
      << "death recipient ran " << watch.died.load() << " times";
  EXPECT_FALSE(AIBinder_isAlive(camera.asBinder().get()));
  int32_t result = 0;
  EXPECT_EQ(sc_test::statusCode(camera.InitCameraHal(&result)), STATUS_DEAD_OBJECT);
  std::vector<uint8_t> data(16);
  EXPECT_EQ(sc_test::statusCode(camera.GetData(1, &data, &result)), STATUS_DEAD_OBJECT);
  EXPECT_EQ(data, std::vector<uint8_t>(16)) << "a failed call changed the caller's buffer";
  EXPECT_EQ(watch.died.load(), 1);
}

template <typename Param = binder_test::Transport>
class ServiceDeathFixture : public sc_test::FaultTest<Param> {
 protected:
  void SetUp() override {
    sc_test::FaultTest<Param>::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    ABinderProcess_startThreadPool();
    instance_ = sc_test::uniqueInstance("death");
    service_ = sc_test::startService(instance_);
    ASSERT_NE(service_, nullptr);
    camera_ = sc_test::connectCamera(instance_);
    ASSERT_NE(camera_, nullptr);
    watch_.watch(*camera_);
  }

  void killService() {
    service_->kill(SIGKILL);
    service_->wait();
  }

  std::string instance_;
  std::unique_ptr<ChildProcess> service_;
  std::shared_ptr<ISecureCamera> camera_;
  DeathWatch watch_;
};

struct BlockedCall {
  const char* name;
  // Makes the call whose service side blocks; returns its status code.
  int32_t (*call)(ISecureCamera& camera);
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const BlockedCall& value, std::ostream* out) {
  *out << value.name;
}

using ServiceDeath = ServiceDeathFixture<>;
using ServiceKilledInBlockedCall =
    ServiceDeathFixture<std::tuple<binder_test::Transport, BlockedCall>>;

TEST_P(ServiceKilledInBlockedCall, CallFailsWithDeadObject) {
  std::future<int32_t> pending =
      std::async(std::launch::async, std::get<1>(GetParam()).call, std::ref(*camera_));
  std::string line;
  bool blocked = service_->waitForLine("blocked", &line);
  killService();  // whatever happened, so that the pending call ends
  ASSERT_TRUE(blocked) << "the service never reached the blocking call";
  EXPECT_EQ(pending.get(), STATUS_DEAD_OBJECT);
  expectDeadFromNowOn(*camera_, watch_);
}

INSTANTIATE_TRANSPORT_SUITE_WITH(
    ServiceKilledInBlockedCall,
    ::testing::Values(BlockedCall{"SendData",
                                  [](ISecureCamera& camera) {
                                    int32_t result = 0;
                                    std::vector<uint8_t> data(4096, 1);
                                    return sc_test::statusCode(
                                        camera.SendData(camera_script::kBlock, data, &result));
                                  }},
                      BlockedCall{"GetDataOfOneMillionBytes", [](ISecureCamera& camera) {
                                    int32_t result = 0;
                                    std::vector<uint8_t> data(1000000, 0xcc);
                                    int32_t code = sc_test::statusCode(
                                        camera.GetData(camera_script::kBlock, &data, &result));
                                    // The caller's buffer is untouched by a call that failed.
                                    if (data != std::vector<uint8_t>(1000000, 0xcc))
                                      return INT32_MAX;
                                    return code;
                                  }}));

// A callback that kills the service while the service waits for the callback's answer. Given
// `after`, it first waits until that is set: a callback from a service thread may arrive before
// the reply to the call that started it, and killing the service then would fail that call too.
class KillingCallback : public BnInfoCallback {
 public:
  KillingCallback(ChildProcess* service, std::shared_ptr<const std::atomic<bool>> after)
      : service_(service), after_(std::move(after)) {}
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    calls_.fetch_add(1);
    if (after_ != nullptr) sc_test::eventually([this] { return after_->load(); });
    service_->kill(SIGKILL);
    service_->wait();
    finished_.fetch_add(1);
    return ndk::ScopedAStatus::ok();
  }
  int calls() const { return calls_.load(); }
  // Calls that are done with the service process (it may be destroyed once they are).
  int finished() const { return finished_.load(); }

 private:
  ChildProcess* service_;
  std::shared_ptr<const std::atomic<bool>> after_;
  std::atomic<int> calls_{0};
  std::atomic<int> finished_{0};
};

struct CallbackCase {
  const char* name;
  CallbackMode mode;
  int32_t outerStatus;  // of InitCameraTa itself
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const CallbackCase& value, std::ostream* out) {
  *out << value.name;
}

using ServiceKilledInCallback =
    ServiceDeathFixture<std::tuple<binder_test::Transport, CallbackCase>>;

TEST_P(ServiceKilledInCallback, OuterCallAndLaterCallsFailWithDeadObject) {
  // A callback nested in the call runs before the call returns; one from a service thread is
  // held until the call returned.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  bool nested = std::get<1>(GetParam()).mode == CallbackMode::kCallNow;
  auto callback =
      ndk::SharedRefBase::make<KillingCallback>(service_.get(), nested ? nullptr : returned);
  int32_t result = -5;
  int32_t code = sc_test::statusCode(camera_->InitCameraTa(
      camera_script::callbackValue(std::get<1>(GetParam()).mode, 1), {1, 2, 3}, callback, &result));
  returned->store(true);
  EXPECT_EQ(code, std::get<1>(GetParam()).outerStatus);
  // The callback reaps the service on a thread of its own: the fixture may destroy the service
  // process only after that.
  ASSERT_TRUE(sc_test::eventually([&] { return callback->finished() == 1; }));
  expectDeadFromNowOn(*camera_, watch_);
  EXPECT_EQ(callback->calls(), 1);
}

INSTANTIATE_TRANSPORT_SUITE_WITH(
    ServiceKilledInCallback,
    ::testing::Values(CallbackCase{"InsideTheCall", CallbackMode::kCallNow, STATUS_DEAD_OBJECT},
                      CallbackCase{"FromAServiceThread", CallbackMode::kCallFromThread, 0}));

// The kill lands wherever the transfer happens to be; whatever completed before it is whole.
TEST_P(ServiceDeath, KilledDuringMillionByteTransfersLeavesNoTornAnswer) {
  std::atomic<int> completed{0};
  auto transfers = [&](bool receive) {
    std::vector<int32_t> codes;
    for (int32_t value = 1;; ++value) {
      int32_t result = 0;
      int32_t code;
      if (receive) {
        std::vector<uint8_t> data(1000000, 0xcc);
        code = sc_test::statusCode(camera_->GetData(value, &data, &result));
        if (code == 0) {
          bool whole = result == 1000000 && data.size() == 1000000;
          for (size_t i = 0; whole && i < data.size(); i += 4093) {
            whole = data[i] == camera_script::patternByte(value, i);
          }
          if (!whole || data.back() != camera_script::patternByte(value, data.size() - 1)) {
            return std::string("torn GetData reply");
          }
        } else if (data != std::vector<uint8_t>(1000000, 0xcc)) {
          return std::string("failed GetData changed the buffer");
        }
      } else {
        std::vector<uint8_t> data(1000000, static_cast<uint8_t>(value));
        code = sc_test::statusCode(camera_->SendData(value, data, &result));
        if (code == 0 && result != (camera_script::checksum(data) ^ value)) {
          return std::string("wrong SendData answer");
        }
      }
      if (code != 0) {
        return code == STATUS_DEAD_OBJECT ? std::string()
                                          : "call failed with " + std::to_string(code);
      }
      completed.fetch_add(1);
    }
  };
  std::future<std::string> receiving = std::async(std::launch::async, transfers, true);
  std::future<std::string> sending = std::async(std::launch::async, transfers, false);
  bool going = sc_test::eventually([&] { return completed.load() >= 4; }, std::chrono::seconds(60));
  killService();  // whatever happened, so that both streams end
  EXPECT_TRUE(going) << "only " << completed.load() << " transfers completed";
  EXPECT_EQ(receiving.get(), "");
  EXPECT_EQ(sending.get(), "");
  expectDeadFromNowOn(*camera_, watch_);
}

INSTANTIATE_TRANSPORT_SUITE(ServiceDeath);

// The session's sockets close once the peer is gone (the driver holds no descriptor per peer).
class SocketTransportServiceDeath : public ServiceDeathFixture<> {};

TEST_P(SocketTransportServiceDeath, ProxyDroppedAfterDeathGivesBackItsDescriptors) {
  sc_test::ProcessStats before = sc_test::readProcessStats(getpid());
  killService();
  expectDeadFromNowOn(*camera_, watch_);
  camera_.reset();
  // The session's sockets close once the peer is gone; nothing of it stays open here.
  EXPECT_TRUE(sc_test::eventually([&] {
    return sc_test::readProcessStats(getpid()).descriptors < before.descriptors;
  })) << "before: "
      << sc_test::describe(before)
      << "; now: " << sc_test::describe(sc_test::readProcessStats(getpid()));
}

INSTANTIATE_TEST_SUITE_P(Binder, SocketTransportServiceDeath,
                         ::testing::Values(binder_test::Transport::kSockets),
                         binder_test::TransportCaseName());

}  // namespace
