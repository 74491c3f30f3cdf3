// What only the kernel driver transport has, between real processes: the service manager's list
// and its alphabet of names, handles nobody gave this process, a forked child without the
// parent's device, handles released with their last proxy, registering as a user other than
// root or the service manager's, and who may follow and withdraw a lazy service's name. Calls,
// errors, callbacks, descriptors, identity, death and the registry rules both transports share are
// in tests/crossprocess.
//
// Runs where BINDER_DEVICE names a binder device with binder-servicemanager serving it (the VM
// harness sets that up); skipped elsewhere.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "driver/driver_service_manager.h"
#include "echo_fixture.h"

namespace {

using namespace driver_test;
using binder_test::call;
using binder_test::kEcho;
using binder_test::kNewObject;

TEST_F(DriverTransport, ServiceManagerListsRegisteredNames) {
  EchoService service(uniqueName("names"));
  ASSERT_NE(service.get(), nullptr);
  EXPECT_TRUE(binder_host::driver::isDeclared(service.name().c_str()));
  std::vector<binder_host::ServiceEntry> entries;
  ASSERT_EQ(binder_host::driver::listServices(&entries), STATUS_OK);
  auto listed = [&](const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const binder_host::ServiceEntry& entry) {
      return entry.instance == name;
    });
  };
  EXPECT_TRUE(listed(service.name()));
  EXPECT_FALSE(listed(uniqueName("missing")));
}

// The service manager takes 1 to 127 characters of [A-Za-z0-9._/-]; the socket transport, whose
// names become file names, has a rule of its own.
TEST_F(DriverTransport, NamesOutsideTheServiceManagersAlphabetAreRefused) {
  ndk::SpAIBinder local(AIBinder_new(tokenClass(), nullptr));
  const std::string tooLong(128, 'a');
  for (const char* name : {"bad name!", "tab\tname", tooLong.c_str()}) {
    EXPECT_EQ(AServiceManager_addService(local.get(), name), EX_ILLEGAL_ARGUMENT) << name;
    EXPECT_EQ(AServiceManager_checkService(name), nullptr) << name;
  }
}

TEST_F(DriverTransport, HandlesNobodyGaveUsFail) {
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

TEST_F(DriverTransport, AForkedChildCannotUseItsParentsDevice) {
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

TEST_F(DriverTransport, HandlesAreReleasedWithTheirLastProxy) {
  EchoService service(uniqueName("refs"));
  ASSERT_NE(service.get(), nullptr);
  size_t before = process_->handles().handleCount();
  for (int i = 0; i < 20; ++i) {
    AIBinder* object = nullptr;
    ASSERT_EQ(STATUS_OK, call(service.get(), kNewObject, nullptr, [&](const AParcel* out) {
                return AParcel_readStrongBinder(out, &object);
              }));
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(AIBinder_isRemote(object));
    EXPECT_EQ(AIBinder_ping(object), STATUS_OK);
    AIBinder_decStrong(object);
  }
  EXPECT_EQ(process_->handles().handleCount(), before);
}

TEST_F(DriverTransport, OnlyTheServiceManagersUserOrRootMayRegister) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a service as another user";
  std::string name = uniqueName("otheruser");
  EXPECT_EQ(binder_test::runEchoProgram({"--as-uid", "4321", name}), binder_test::kEchoExitRefused);
  EXPECT_EQ(AServiceManager_checkService(name.c_str()), nullptr);
}

// registerClientCallback and tryUnregisterService act on a name for the process that registered
// it, with the binder it registered, and nobody else.
TEST_F(DriverTransport, OnlyTheRegistrantFollowsOrWithdrawsANameWithItsOwnBinder) {
  namespace sm = binder_host::driver;
  EchoService other(uniqueName("others"));
  ASSERT_NE(other.get(), nullptr);
  const std::string mine = uniqueName("mine");
  ndk::SpAIBinder registered(AIBinder_new(tokenClass(), nullptr));
  ndk::SpAIBinder stranger(AIBinder_new(tokenClass(), nullptr));
  ndk::SpAIBinder callback(AIBinder_new(tokenClass(), nullptr));
  ASSERT_EQ(AServiceManager_addService(registered.get(), mine.c_str()), EX_NONE);
  const std::string missing = uniqueName("missing");
  struct Case {
    const char* what;
    const std::string& name;
    AIBinder* binder;
    binder_exception_t expected;
  } cases[] = {
      {"another process's name", other.name(), other.get(), EX_SECURITY},
      {"a name nobody registered", missing, registered.get(), EX_ILLEGAL_ARGUMENT},
      {"this process's name with another binder", mine, stranger.get(), EX_ILLEGAL_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sm::registerClientCallback(c.name.c_str(), c.binder, callback.get()), c.expected)
        << c.what;
    EXPECT_EQ(sm::tryUnregisterService(c.name.c_str(), c.binder), c.expected) << c.what;
  }
  // A registrant may have a bounded number of callbacks for one name.
  std::vector<ndk::SpAIBinder> callbacks;
  binder_exception_t last = EX_NONE;
  for (int i = 0; i < 9 && last == EX_NONE; ++i) {
    callbacks.emplace_back(AIBinder_new(tokenClass(), nullptr));
    last = sm::registerClientCallback(mine.c_str(), registered.get(), callbacks.back().get());
  }
  EXPECT_EQ(last, EX_ILLEGAL_STATE);
  EXPECT_EQ(callbacks.size(), 9u);
  // Nobody holds it: its registrant withdraws it, and the other name is still served.
  EXPECT_EQ(sm::tryUnregisterService(mine.c_str(), registered.get()), EX_NONE);
  EXPECT_EQ(AServiceManager_checkService(mine.c_str()), nullptr);
  EXPECT_EQ(AIBinder_ping(other.get()), STATUS_OK);
  ndk::SpAIBinder found(AServiceManager_checkService(other.name().c_str()));
  EXPECT_NE(found.get(), nullptr);
}

}  // namespace
