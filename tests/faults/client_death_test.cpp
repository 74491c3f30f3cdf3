// A client SIGKILLed while the service is calling its callback: the service's callback call fails
// with STATUS_DEAD_OBJECT, the service goes on serving other clients, and it gives back every
// descriptor the dead client's session held, and over sockets every thread too (over the driver,
// looper threads stay once started).
#include <gtest/gtest.h>
#include <signal.h>

#include "camera_fixture.h"
#include "process_counts.h"

namespace {

using sc_test::ChildProcess;
using sc_test::ProcessStats;

struct Case {
  const char* name;
  const char* how;  // test_camera_client callback-block now|thread
};

// Names the case in test listings (instead of its bytes).
void PrintTo(const Case& value, std::ostream* out) {
  *out << value.name;
}

using ClientKilledInCallback = sc_test::FaultTest<std::tuple<binder_test::Transport, Case>>;

// The service's descriptors (and threads, where they go with their session) once the sessions
// it serves are only `expected`'s.
bool settledAt(pid_t service, const ProcessStats& expected, bool threadsToo) {
  return sc_test::eventually([&] {
    ProcessStats now = sc_test::readProcessStats(service);
    return now.descriptors == expected.descriptors &&
           (!threadsToo || now.threads == expected.threads);
  });
}

TEST_P(ClientKilledInCallback, ServiceCarriesOnAndReleasesTheSession) {
  std::string instance = sc_test::uniqueInstance("client-death");
  std::unique_ptr<ChildProcess> service = sc_test::startService(instance);
  ASSERT_NE(service, nullptr);
  std::string line;
  {
    // One client that comes and goes, so that whatever a first session sets up for good exists.
    std::unique_ptr<ChildProcess> warmUp = sc_test::startClient({"check", instance});
    ASSERT_TRUE(warmUp->waitForLine("check", &line));
    EXPECT_EQ(line.rfind("check status 0", 0), 0u) << line;
    warmUp->wait();
  }
  ProcessStats baseline = sc_test::settledStats(service->pid());

  std::unique_ptr<ChildProcess> client =
      sc_test::startClient({"callback-block", instance, std::get<1>(GetParam()).how});
  ASSERT_TRUE(client->waitForLine("in-callback", &line));
  client->kill(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(client->wait()));

  ASSERT_TRUE(service->waitForLine("callback-status", &line));
  EXPECT_EQ(line, "callback-status " + std::to_string(STATUS_DEAD_OBJECT));

  std::unique_ptr<ChildProcess> next = sc_test::startClient({"check", instance});
  ASSERT_TRUE(next->waitForLine("check", &line));
  EXPECT_EQ(line, "check status 0 result " + std::to_string(service->pid()));
  next->wait();

  EXPECT_TRUE(settledAt(service->pid(), baseline, transport() == binder_test::Transport::kSockets))
      << "baseline " << sc_test::describe(baseline) << "; now "
      << sc_test::describe(sc_test::readProcessStats(service->pid()));
  EXPECT_EQ(sc_test::stopService(*service), "exit 0") << "exit 23: the service leaked memory";
}

INSTANTIATE_TRANSPORT_SUITE_WITH(ClientKilledInCallback,
                                 ::testing::Values(Case{"InsideTheServiceCall", "now"},
                                                   Case{"FromAServiceThread", "thread"}));

}  // namespace
