// The registry over either transport: lookups of unknown names, waiting for a service to
// start, one proxy for threads that look up together, refused registrations, local
// registrations and their replacement, and a name that another live process serves.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "echo_process.h"
#include "local_binder.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

// Plays the remote side with EchoProcess children and the local side with LocalObject binders, and
// reaches both through the AServiceManager calls under the transport given as the test parameter.
// Names that get registered come from uniqueName, so one case does not meet another's entry. A
// successful lookup hands over a strong reference, which a case gives to SpAIBinder or drops
// itself. Refused registrations have a fixture of their own, because their parameter pairs the
// transport with a table row.
class RegistryTest : public TransportTest {};

TEST_P(RegistryTest, CheckServiceOfAnUnknownNameIsNullAtOnce) {
  EXPECT_EQ(nullptr, AServiceManager_checkService("nobody/here"));
  EXPECT_FALSE(AServiceManager_isDeclared("nobody/here"));
  EXPECT_EQ(nullptr, AServiceManager_checkService(nullptr));
}

TEST_P(RegistryTest, GetServiceWaitsForTheServiceToStart) {
  std::string name = uniqueName("late");
  EXPECT_FALSE(AServiceManager_isDeclared(name.c_str()));
  std::unique_ptr<EchoProcess> service;
  // The delay lets getService start waiting before the name exists. The thread writes `service`
  // and the test touches it only after join, so no lock is needed.
  std::thread starter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service = std::make_unique<EchoProcess>(name);
  });
  ndk::SpAIBinder found(AServiceManager_getService(name.c_str()));
  starter.join();
  ASSERT_NE(found.get(), nullptr);
  EXPECT_TRUE(AIBinder_isRemote(found.get()));
  EXPECT_TRUE(AServiceManager_isDeclared(name.c_str()));
  ndk::SpAIBinder waited(AServiceManager_waitForService(name.c_str()));
  // `found` still holds the first proxy, so equal pointers mean the same object and not a reused
  // address.
  EXPECT_EQ(waited.get(), found.get());
}

TEST_P(RegistryTest, ThreadsThatLookUpTogetherGetTheOneProxy) {
  EchoProcess service(uniqueName("together"));
  // Wait for it without looking it up, so that the threads below make the first session.
  ASSERT_TRUE(eventually([&] { return AServiceManager_isDeclared(service.instance().c_str()); }));
  constexpr int kThreads = 8;
  std::vector<AIBinder*> found(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only its own slot of a vector that is already at full size, so the
      // slots need no lock.
      found[static_cast<size_t>(t)] = AServiceManager_checkService(service.instance().c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(found[0], nullptr);
  for (AIBinder* binder : found) EXPECT_EQ(binder, found[0]);
  // Each lookup returned its own strong reference although the pointers are equal, so eight
  // lookups need eight releases.
  for (AIBinder* binder : found) AIBinder_decStrong(binder);
}

// One row: `name` is only the label for test output, `instance` is what gets registered. Both
// pointers are borrowed and must outlive the tests.
struct BadRegistration {
  const char* name;
  const char* instance;
  bool nullBinder;
  binder_exception_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadRegistration.
void PrintTo(const BadRegistration& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class BadRegistrationTest
    : public CrossProcessTest,
      public testing::WithParamInterface<std::tuple<Transport, BadRegistration>> {
 protected:
  void SetUp() override { enter(transportOf(GetParam())); }
};

TEST_P(BadRegistrationTest, IsRefused) {
  LocalObject object;
  const BadRegistration& c = std::get<1>(GetParam());
  EXPECT_EQ(c.expected,
            AServiceManager_addService(c.nullBinder ? nullptr : object.binder(), c.instance));
  // A refusal must also leave no entry behind. The row with a null instance has no name to look
  // up.
  if (c.instance != nullptr) {
    EXPECT_EQ(nullptr, AServiceManager_checkService(c.instance));
  }
}

// The table keeps a pointer into this string, so it needs static lifetime; a temporary would leave
// the row dangling.
const std::string kLongName(200, 'x');

INSTANTIATE_TRANSPORT_SUITE_WITH(
    BadRegistrationTest,
    testing::Values(BadRegistration{"empty", "", false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"dot", ".", false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"dotdot", "..", false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"too_long", kLongName.c_str(), false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"null_name", nullptr, false, EX_NULL_POINTER},
                    BadRegistration{"null_binder", "fine", true, EX_NULL_POINTER}));

TEST_P(RegistryTest, ALocalRegistrationIsFoundAsTheLocalBinderAndCanBeReplaced) {
  LocalObject first;
  LocalObject second;
  std::string name = uniqueName("local");
  ASSERT_EQ(EX_NONE, AServiceManager_addService(first.binder(), name.c_str()));
  ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
  // Within the registering process a lookup gives back the very object, not a proxy for it.
  EXPECT_EQ(found.get(), first.binder());
  EXPECT_TRUE(AServiceManager_isDeclared(name.c_str()));
  ASSERT_EQ(EX_NONE, AServiceManager_addService(second.binder(), name.c_str()));
  ndk::SpAIBinder replaced(AServiceManager_checkService(name.c_str()));
  EXPECT_EQ(replaced.get(), second.binder());
}

TEST_P(RegistryTest, ANameServedByAnotherProcessIsRefused) {
  EchoProcess service(uniqueName("taken"));
  // Proves that the child holds the name before the attempt below; otherwise this process could
  // register first and succeed.
  ASSERT_NE(service.binder().get(), nullptr);
  LocalObject object;
  EXPECT_EQ(EX_ILLEGAL_STATE,
            AServiceManager_addService(object.binder(), service.instance().c_str()));
  // The other process still serves it.
  ndk::SpAIBinder found(AServiceManager_checkService(service.instance().c_str()));
  ASSERT_NE(found.get(), nullptr);
  EXPECT_TRUE(AIBinder_isRemote(found.get()));
  found = ndk::SpAIBinder();
  // Once the registry has heard of the death the name is free.
  service.kill();
  EXPECT_TRUE(eventually([&] {
    // The condition itself registers: the try that returns EX_NONE makes the entry that is looked
    // up below.
    return AServiceManager_addService(object.binder(), service.instance().c_str()) == EX_NONE;
  }));
  ndk::SpAIBinder ours(AServiceManager_checkService(service.instance().c_str()));
  EXPECT_EQ(ours.get(), object.binder());
}

INSTANTIATE_TRANSPORT_SUITE(RegistryTest);

}  // namespace
}  // namespace binder_test
