// Load and soak: 4 client processes of 8 threads each call every operation of one service, with
// handles and callbacks (inside the call and from the service's own threads), for a bounded
// time. Every answer must be right, and once the clients are gone the service must hold exactly
// the descriptors and threads it held before them, with its resident memory grown by no more
// than a bound.
//
// SC_SOAK_SECONDS sets the length of the main round (default SOAK_DEFAULT_SECONDS).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "process_counts.h"

namespace {

using sc_test::ChildProcess;
using sc_test::ProcessStats;

constexpr int kProcesses = 4;
constexpr int kThreadsPerProcess = 8;

int soakSeconds() {
  const char* text = std::getenv("SC_SOAK_SECONDS");
  int seconds = text != nullptr ? std::atoi(text) : SOAK_DEFAULT_SECONDS;
  return seconds > 0 ? seconds : SOAK_DEFAULT_SECONDS;
}

// Resident memory may grow this much over the main round (see CMakeLists.txt). A leak per call
// grows without bound over tens of thousands of calls of up to 1000000 bytes each.
long rssBoundKiB() {
  return SOAK_RSS_BOUND_MIB * 1024L;
}

// Sanitizer runtimes keep freed memory aside for a while; a small quarantine keeps the service's
// resident size meaningful without turning detection off.
std::vector<std::string> serviceEnvironment() {
  if (!SOAK_SANITIZED) return {};
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan != nullptr ? std::string(asan) + ":" : std::string();
  return {"ASAN_OPTIONS=" + options + "quarantine_size_mb=32:thread_local_quarantine_size_kb=256"};
}

struct Round {
  long calls = 0;
  long errors = 0;
  int failedClients = 0;
};

// Runs kProcesses clients of kThreadsPerProcess threads for `seconds` and collects their counts.
Round runRound(const std::string& instance, int seconds, unsigned seed) {
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < kProcesses; ++i) {
    clients.push_back(sc_test::startClient({"soak", instance, std::to_string(kThreadsPerProcess),
                                            std::to_string(seconds),
                                            std::to_string(seed + static_cast<unsigned>(i))}));
  }
  Round round;
  for (std::unique_ptr<ChildProcess>& client : clients) {
    std::string line;
    long calls = 0;
    long errors = 1;
    if (client->waitForLine("calls", &line, std::chrono::seconds(seconds + 120))) {
      std::istringstream fields(line);
      std::string word;
      fields >> word >> calls >> word >> errors;
    } else {
      ADD_FAILURE() << "a soak client gave no count";
    }
    int status = client->wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++round.failedClients;
      ADD_FAILURE() << "soak client ended with " << sc_test::describeWaitStatus(status);
    }
    round.calls += calls;
    round.errors += errors;
  }
  return round;
}

TEST(Soak, ManyClientsGetRightAnswersAndTheServiceGivesBackWhatItTook) {
  sc_test::sharedServiceDir();  // exported before the first process starts
  std::string instance = sc_test::uniqueInstance("soak");
  std::unique_ptr<ChildProcess> service =
      sc_test::startService(instance, {"--threads", "16"}, serviceEnvironment());
  ASSERT_NE(service, nullptr);
  ProcessStats initial = sc_test::settledStats(service->pid());

  // A short first round makes whatever the service sets up once (thread pool, caches) exist.
  Round warmUp = runRound(instance, 2, 1);
  EXPECT_EQ(warmUp.errors, 0);
  // Serving threads end a moment after their last call.
  EXPECT_TRUE(sc_test::eventually(
      [&] { return sc_test::readProcessStats(service->pid()).threads == initial.threads; }));
  ProcessStats afterWarmUp = sc_test::settledStats(service->pid());
  EXPECT_EQ(afterWarmUp.descriptors, initial.descriptors)
      << "initial " << sc_test::describe(initial) << "; after warm-up "
      << sc_test::describe(afterWarmUp);
  EXPECT_EQ(afterWarmUp.threads, initial.threads);

  int seconds = soakSeconds();
  Round main = runRound(instance, seconds, 1000);
  EXPECT_TRUE(sc_test::eventually(
      [&] { return sc_test::readProcessStats(service->pid()).threads == initial.threads; }));
  ProcessStats final = sc_test::settledStats(service->pid());

  std::printf(
      "soak: %d s, %d processes x %d threads: %ld calls, %ld errors\n"
      "service before: %s\nservice after warm-up: %s\nservice after: %s\n",
      seconds, kProcesses, kThreadsPerProcess, main.calls, main.errors,
      sc_test::describe(initial).c_str(), sc_test::describe(afterWarmUp).c_str(),
      sc_test::describe(final).c_str());
  RecordProperty("calls", std::to_string(main.calls));
  RecordProperty("errors", std::to_string(main.errors));

  EXPECT_GT(main.calls, 0);
  EXPECT_EQ(main.errors, 0);
  EXPECT_EQ(main.failedClients, 0);
  EXPECT_EQ(final.descriptors, initial.descriptors);
  EXPECT_EQ(final.threads, initial.threads);
  if (sc_test::residentMemoryIsItsOwn("the service's resident memory after the main round")) {
    EXPECT_LE(final.rssKiB, afterWarmUp.rssKiB + rssBoundKiB())
        << "resident memory grew from " << afterWarmUp.rssKiB << " KiB to " << final.rssKiB
        << " KiB";
  }
  EXPECT_EQ(kill(service->pid(), 0), 0) << "the service died";
  EXPECT_EQ(sc_test::stopService(*service), "exit 0") << "exit 23: the service leaked memory";
}

}  // namespace
