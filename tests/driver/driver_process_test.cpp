// Binder over the kernel driver between real processes: the service manager, two-way and one-way
// calls, statuses, caller identity, descriptors, callbacks nested on the calling thread, binder
// identity, looper threads started on request, reference counts and death notices.
//
// Runs where BINDER_DEVICE names a binder device with binder-servicemanager serving it (the VM
// harness sets that up); skipped elsewhere.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "echo_fixture.h"

namespace {

using namespace driver_test;

TEST_F(DriverProcessTest, ServiceManagerKnowsRegisteredNames) {
  EchoService service(uniqueName("names"));
  ASSERT_NE(service.get(), nullptr);
  EXPECT_TRUE(AIBinder_isRemote(service.get()));
  EXPECT_TRUE(binder_host::driver::isDeclared(service.name().c_str()));
  std::vector<binder_host::ServiceEntry> entries;
  ASSERT_EQ(binder_host::driver::listServices(&entries), STATUS_OK);
  EXPECT_NE(std::find_if(entries.begin(), entries.end(),
                         [&](const binder_host::ServiceEntry& entry) {
                           return entry.instance == service.name();
                         }),
            entries.end());

  std::string missing = uniqueName("missing");
  EXPECT_EQ(binder_host::driver::checkService(missing.c_str()), nullptr);
  EXPECT_FALSE(binder_host::driver::isDeclared(missing.c_str()));
  // The same object found twice is the same proxy.
  ndk::SpAIBinder again(binder_host::driver::checkService(service.name().c_str()));
  EXPECT_EQ(again.get(), service.get());
}

TEST_F(DriverProcessTest, AddServiceRefusesBadArguments) {
  ndk::SpAIBinder local(AIBinder_new(tokenClass(), nullptr));
  const std::string tooLong(128, 'a');
  struct Case {
    AIBinder* binder;
    const char* name;
    binder_exception_t expected;
  } cases[] = {
      {nullptr, "test.driver.null", EX_NULL_POINTER},
      {local.get(), nullptr, EX_NULL_POINTER},
      {local.get(), "", EX_ILLEGAL_ARGUMENT},
      {local.get(), ".", EX_ILLEGAL_ARGUMENT},
      {local.get(), "..", EX_ILLEGAL_ARGUMENT},
      {local.get(), "bad name!", EX_ILLEGAL_ARGUMENT},
      {local.get(), tooLong.c_str(), EX_ILLEGAL_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binder_host::driver::addService(c.binder, c.name), c.expected)
        << (c.name != nullptr ? c.name : "(null)");
  }
}

TEST_F(DriverProcessTest, ANameIsTakenWhileItsProcessLives) {
  EchoService service(uniqueName("taken"));
  ASSERT_NE(service.get(), nullptr);
  ndk::SpAIBinder local(AIBinder_new(tokenClass(), nullptr));
  EXPECT_EQ(binder_host::driver::addService(local.get(), service.name().c_str()), EX_ILLEGAL_STATE);
  ndk::SpAIBinder found(binder_host::driver::checkService(service.name().c_str()));
  EXPECT_EQ(found.get(), service.get());  // the other process still serves it
  found.set(nullptr);

  ndk::ScopedAParcel reply;
  ASSERT_EQ(call(service.get(), kExit, noArgs, &reply, FLAG_ONEWAY), STATUS_OK);
  service.reap();
  // Once the service manager has heard of the death the name is free (a bound, not a timing).
  binder_exception_t added = EX_ILLEGAL_STATE;
  for (int i = 0; i < 2000 && added == EX_ILLEGAL_STATE; ++i) {
    added = binder_host::driver::addService(local.get(), service.name().c_str());
    if (added == EX_ILLEGAL_STATE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(added, EX_NONE);
  // This process may replace its own registration.
  ndk::SpAIBinder other(AIBinder_new(tokenClass(), nullptr));
  EXPECT_EQ(binder_host::driver::addService(other.get(), service.name().c_str()), EX_NONE);
  found.set(binder_host::driver::checkService(service.name().c_str()));
  EXPECT_EQ(found.get(), other.get());
}

TEST_F(DriverProcessTest, OnlyTheServiceManagersUserOrRootMayRegister) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a service as another user";
  std::string name = uniqueName("otheruser");
  std::string helper = helperPath();
  pid_t child = fork();
  if (child == 0) {
    execl(helper.c_str(), helper.c_str(), name.c_str(), "4321", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // refused with a security exception
  EXPECT_EQ(binder_host::driver::checkService(name.c_str()), nullptr);
}

TEST_F(DriverProcessTest, TwoWayCallsCarryDataBothWays) {
  EchoService service(uniqueName("echo"));
  ASSERT_NE(service.get(), nullptr);
  struct Case {
    int32_t value;
    std::string text;
  } cases[] = {
      {0, ""}, {-1, "x"}, {0x7fffffff, "hello over the driver"}, {42, std::string(60000, 'z')}};
  for (const Case& c : cases) {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(
                  service.get(), kEcho,
                  [&](AParcel* p) {
                    binder_status_t s = AParcel_writeInt32(p, c.value);
                    if (s == STATUS_OK) {
                      s = AParcel_writeString(p, c.text.data(),
                                              static_cast<int32_t>(c.text.size()));
                    }
                    return s;
                  },
                  &reply),
              STATUS_OK);
    int32_t value = 0;
    std::string text;
    ASSERT_EQ(AParcel_readInt32(reply.get(), &value), STATUS_OK);
    ASSERT_EQ(AParcel_readString(reply.get(), &text, stringAllocator), STATUS_OK);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(DriverProcessTest, StatusesOfTheServiceReachTheCaller) {
  EchoService service(uniqueName("status"));
  ASSERT_NE(service.get(), nullptr);
  for (binder_status_t expected :
       {STATUS_BAD_VALUE, STATUS_PERMISSION_DENIED, STATUS_NO_MEMORY, STATUS_UNKNOWN_ERROR}) {
    ndk::ScopedAParcel reply;
    EXPECT_EQ(call(
                  service.get(), kFailWith,
                  [&](AParcel* p) { return AParcel_writeInt32(p, expected); }, &reply),
              expected);
  }
  ndk::ScopedAParcel reply;
  EXPECT_EQ(call(service.get(), 0x00abcdef, noArgs, &reply), STATUS_UNKNOWN_TRANSACTION);
}

TEST_F(DriverProcessTest, HandlesNobodyGaveUsFail) {
  ndk::ScopedAParcel request(AParcel_create());
  ndk::ScopedAParcel reply(AParcel_create());
  for (uint32_t handle : {0x7fffu, 0xfffffffeu}) {
    EXPECT_EQ(process_->transact(handle, kEcho, *request.get(), reply.get(), 0),
              STATUS_FAILED_TRANSACTION)
        << handle;
    EXPECT_EQ(process_->transact(handle, kEcho, *request.get(), reply.get(), FLAG_ONEWAY),
              STATUS_FAILED_TRANSACTION)
        << handle;
  }
  EXPECT_EQ(
      process_->connection()->transact(uint64_t{1} << 32, kEcho, *request.get(), reply.get(), 0),
      STATUS_BAD_VALUE);
}

TEST_F(DriverProcessTest, AForkedChildCannotUseItsParentsDevice) {
  pid_t child = fork();
  if (child == 0) {
    ndk::ScopedAParcel request(AParcel_create());
    ndk::ScopedAParcel reply(AParcel_create());
    bool refused =
        DriverProcess::get() == nullptr &&
        process_->transact(0, kEcho, *request.get(), reply.get(), 0) == STATUS_INVALID_OPERATION;
    _exit(refused ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DriverProcessTest, ServiceSeesTheCallersIdentity) {
  EchoService service(uniqueName("caller"));
  ASSERT_NE(service.get(), nullptr);
  ndk::ScopedAParcel reply;
  ASSERT_EQ(call(service.get(), kCaller, noArgs, &reply), STATUS_OK);
  int32_t uid = -1;
  int32_t pid = -1;
  ASSERT_EQ(AParcel_readInt32(reply.get(), &uid), STATUS_OK);
  ASSERT_EQ(AParcel_readInt32(reply.get(), &pid), STATUS_OK);
  EXPECT_EQ(uid, static_cast<int32_t>(geteuid()));
  EXPECT_EQ(pid, getpid());
}

TEST_F(DriverProcessTest, DescriptorsTravelToTheService) {
  EchoService service(uniqueName("fd"));
  ASSERT_NE(service.get(), nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string message = "through a descriptor";
  ASSERT_EQ(write(fds[1], message.data(), message.size()), static_cast<ssize_t>(message.size()));
  close(fds[1]);
  ndk::ScopedAParcel reply;
  ASSERT_EQ(call(
                service.get(), kReadFd,
                [&](AParcel* p) { return AParcel_writeParcelFileDescriptor(p, fds[0]); }, &reply),
            STATUS_OK);
  close(fds[0]);
  std::string text;
  ASSERT_EQ(AParcel_readString(reply.get(), &text, stringAllocator), STATUS_OK);
  EXPECT_EQ(text, message);
}

TEST_F(DriverProcessTest, CallbacksRunNestedOnTheCallingThread) {
  EchoService service(uniqueName("callback"));
  ASSERT_NE(service.get(), nullptr);
  ndk::SpAIBinder callback(AIBinder_new(callbackClass(), nullptr));
  for (int32_t value : {1, -5, 77}) {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(
                  service.get(), kCallBack,
                  [&](AParcel* p) {
                    binder_status_t s = AParcel_writeStrongBinder(p, callback.get());
                    if (s == STATUS_OK) s = AParcel_writeInt32(p, value);
                    return s;
                  },
                  &reply),
              STATUS_OK);
    int32_t answer = 0;
    ASSERT_EQ(AParcel_readInt32(reply.get(), &answer), STATUS_OK);
    EXPECT_EQ(answer, value + 1000);
  }
}

TEST_F(DriverProcessTest, BindersKeepTheirIdentityAcrossProcesses) {
  EchoService service(uniqueName("identity"));
  ASSERT_NE(service.get(), nullptr);
  ndk::SpAIBinder local(AIBinder_new(tokenClass(), nullptr));
  // Our own binder comes back as itself; the service's own object comes back as one proxy.
  ndk::ScopedAParcel reply;
  ASSERT_EQ(call(
                service.get(), kReturnBinder,
                [&](AParcel* p) { return AParcel_writeStrongBinder(p, local.get()); }, &reply),
            STATUS_OK);
  AIBinder* back = nullptr;
  ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &back), STATUS_OK);
  ndk::SpAIBinder owned(back);
  EXPECT_EQ(back, local.get());

  ASSERT_EQ(call(
                service.get(), kReturnBinder,
                [&](AParcel* p) { return AParcel_writeStrongBinder(p, service.get()); }, &reply),
            STATUS_OK);
  ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &back), STATUS_OK);
  owned.set(back);
  EXPECT_EQ(back, service.get());

  ASSERT_EQ(call(
                service.get(), kReturnBinder,
                [&](AParcel* p) { return AParcel_writeStrongBinder(p, nullptr); }, &reply),
            STATUS_OK);
  ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &back), STATUS_OK);
  EXPECT_EQ(back, nullptr);
}

TEST_F(DriverProcessTest, HandlesAreReleasedWithTheirLastProxy) {
  EchoService service(uniqueName("refs"));
  ASSERT_NE(service.get(), nullptr);
  size_t before = process_->handles().handleCount();
  for (int i = 0; i < 20; ++i) {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(service.get(), kNewObject, noArgs, &reply), STATUS_OK);
    AIBinder* object = nullptr;
    ASSERT_EQ(AParcel_readStrongBinder(reply.get(), &object), STATUS_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(AIBinder_isRemote(object));
    EXPECT_EQ(AIBinder_ping(object), STATUS_OK);
    AIBinder_decStrong(object);
  }
  EXPECT_EQ(process_->handles().handleCount(), before);
}

TEST_F(DriverProcessTest, OnewayCallsArriveInOrder) {
  EchoService service(uniqueName("oneway"));
  ASSERT_NE(service.get(), nullptr);
  constexpr int32_t kCalls = 200;
  for (int32_t i = 1; i <= kCalls; ++i) {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(
                  service.get(), kOneway, [&](AParcel* p) { return AParcel_writeInt32(p, i); },
                  &reply, FLAG_ONEWAY),
              STATUS_OK);
  }
  // One-way calls to one object are delivered one after the other; a two-way call after them
  // may still overtake the last ones, so ask until all have arrived.
  int32_t last = 0;
  int32_t inOrder = 0;
  for (int attempt = 0; attempt < 500 && last != kCalls; ++attempt) {
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(service.get(), kLastSeen, noArgs, &reply), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &last), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &inOrder), STATUS_OK);
    if (last != kCalls) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last, kCalls);
  EXPECT_EQ(inOrder, 1);
}

TEST_F(DriverProcessTest, LargestCallsFitTwoWayAndOneWay) {
  EchoService service(uniqueName("largest"));
  ASSERT_NE(service.get(), nullptr);
  // Token (52 bytes for test.driver.IEcho), the int32 and the array length beside the array:
  // this array makes the request exactly 1 MiB, the most a transaction carries.
  constexpr int32_t kLargest = 1024 * 1024 - 60;
  auto request = [](int32_t sequence, int32_t size) {
    return [=](AParcel* p) {
      std::vector<int8_t> bytes(static_cast<size_t>(size), 7);
      binder_status_t s = AParcel_writeInt32(p, sequence);
      if (s == STATUS_OK) s = AParcel_writeByteArray(p, bytes.data(), size);
      return s;
    };
  };
  ndk::ScopedAParcel reply;
  EXPECT_EQ(call(service.get(), kOneway, request(1, kLargest), &reply), STATUS_OK);
  EXPECT_EQ(call(service.get(), kOneway, request(2, kLargest + 1), &reply),
            STATUS_FAILED_TRANSACTION);
  EXPECT_EQ(call(service.get(), kOneway, request(2, kLargest), &reply, FLAG_ONEWAY), STATUS_OK);
  int32_t last = 0;
  for (int attempt = 0; attempt < 500 && last != 2; ++attempt) {
    ASSERT_EQ(call(service.get(), kLastSeen, noArgs, &reply), STATUS_OK);
    ASSERT_EQ(AParcel_readInt32(reply.get(), &last), STATUS_OK);
    if (last != 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last, 2);
}

TEST_F(DriverProcessTest, LooperThreadsStartOnDemand) {
  EchoService service(uniqueName("pool"));
  ASSERT_NE(service.get(), nullptr);
  // The service has one looper thread and may start four more: four calls can wait together.
  constexpr int kCallers = 4;
  std::vector<std::thread> callers;
  std::atomic<int> met{0};
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      ndk::ScopedAParcel reply;
      int32_t ok = 0;
      if (call(
              service.get(), kRendezvous,
              [](AParcel* p) { return AParcel_writeInt32(p, kCallers); }, &reply) == STATUS_OK &&
          AParcel_readInt32(reply.get(), &ok) == STATUS_OK && ok == 1) {
        ++met;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(met.load(), kCallers);
}

struct DeathWatch {
  std::mutex mutex;
  std::condition_variable changed;
  int died = 0;
};

void onDied(void* cookie) {
  auto* watch = static_cast<DeathWatch*>(cookie);
  std::lock_guard<std::mutex> lock(watch->mutex);
  ++watch->died;
  watch->changed.notify_all();
}

TEST_F(DriverProcessTest, DeathOfTheServiceReachesRecipients) {
  EchoService service(uniqueName("death"));
  ASSERT_NE(service.get(), nullptr);
  DeathWatch watch;
  AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new(onDied);
  ASSERT_EQ(AIBinder_linkToDeath(service.get(), recipient, &watch), STATUS_OK);
  ndk::ScopedAParcel reply;
  ASSERT_EQ(call(service.get(), kExit, noArgs, &reply, FLAG_ONEWAY), STATUS_OK);
  service.reap();
  {
    std::unique_lock<std::mutex> lock(watch.mutex);
    // A bound on waiting, not a measurement: the notice normally arrives at once.
    watch.changed.wait_for(lock, std::chrono::seconds(20), [&] { return watch.died > 0; });
    EXPECT_EQ(watch.died, 1);
  }
  EXPECT_FALSE(AIBinder_isAlive(service.get()));
  EXPECT_EQ(call(service.get(), kEcho, noArgs, &reply), STATUS_DEAD_OBJECT);
  EXPECT_EQ(binder_host::driver::checkService(service.name().c_str()), nullptr);
  AIBinder_DeathRecipient_delete(recipient);
}

// A binder whose destruction the test can see.
struct Watched {
  std::atomic<bool> destroyed{false};
};

AIBinder_Class* watchedClass() {
  static AIBinder_Class* clazz = AIBinder_Class_define(
      "test.driver.IWatched", [](void* args) { return args; },
      [](void* data) { static_cast<Watched*>(data)->destroyed = true; }, noTransact);
  return clazz;
}

TEST_F(DriverProcessTest, ObjectsADeadServiceHeldAreReleased) {
  EchoService service(uniqueName("held"));
  ASSERT_NE(service.get(), nullptr);
  static Watched watched;  // outlives the binder whatever happens
  watched.destroyed = false;
  {
    ndk::SpAIBinder object(AIBinder_new(watchedClass(), &watched));
    ndk::ScopedAParcel reply;
    ASSERT_EQ(call(
                  service.get(), kHold,
                  [&](AParcel* p) { return AParcel_writeStrongBinder(p, object.get()); }, &reply),
              STATUS_OK);
  }
  EXPECT_FALSE(watched.destroyed.load());  // the service holds it through the driver
  ndk::ScopedAParcel reply;
  ASSERT_EQ(call(service.get(), kExit, noArgs, &reply, FLAG_ONEWAY), STATUS_OK);
  service.reap();
  // The driver drops the dead process's references; a looper thread hears of it. A bound on
  // waiting, not a measurement.
  for (int i = 0; i < 2000 && !watched.destroyed.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watched.destroyed.load());
}

}  // namespace
