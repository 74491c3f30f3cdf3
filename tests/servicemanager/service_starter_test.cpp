// The starter of declared services, with real processes: start_probe reports what it was started
// with (argv, environment, ids, descriptors, signals); the tests check the clean start, the one
// process per block, the start rate, the reported causes of failures, re-reading changed
// declarations, and that every child is reaped.
#include "service_starter.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_manager_binder.h"
#include "service_manager_protocol.h"
#include "service_policy.h"
#include "service_registry.h"
#include "temp_dir.h"

namespace binder_servicemanager {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Outcome = ServiceStarter::Outcome;

constexpr const char* kDevice = "/dev/binder-starter-test";
constexpr const char* kCleanPath =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string unhex(const std::string& text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

// What start_probe wrote: each key with its values in order.
using Report = std::map<std::string, std::vector<std::string>>;

bool readReport(const std::string& path, Report* report, std::chrono::milliseconds limit = 20s) {
  Clock::time_point end = Clock::now() + limit;
  while (access(path.c_str(), F_OK) != 0) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "arg" || key == "env") value = unhex(value);
    (*report)[key].push_back(value);
  }
  // The next start of the same block writes it again.
  return unlink(path.c_str()) == 0;
}

pid_t pidOf(const Report& report) {
  auto found = report.find("pid");
  return found == report.end() ? 0 : std::stoi(found->second.at(0));
}

// True once `pid` is gone entirely: ended and reaped (a zombie keeps its /proc entry).
bool reaped(pid_t pid, std::chrono::milliseconds limit = 20s) {
  Clock::time_point end = Clock::now() + limit;
  std::string proc = "/proc/" + std::to_string(pid);
  while (access(proc.c_str(), F_OK) == 0) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ServiceStarterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    init_ = dir_.path() + "/init";
    reports_ = dir_.path() + "/reports";
    ASSERT_EQ(mkdir(init_.c_str(), 0755), 0);
    // The probe may run as another user: it writes its reports here.
    ASSERT_EQ(mkdir(reports_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(reports_.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }

  void TearDown() override {
    for (pid_t pid : held_) kill(pid, SIGKILL);
    starter_.reset();  // waits for every child
  }

  ServiceStarter& starter() {
    if (!starter_) {
      starter_ = std::make_unique<ServiceStarter>(kDevice, std::vector<std::string>{init_},
                                                  [this](const std::string& line) {
                                                    std::lock_guard<std::mutex> lock(mutex_);
                                                    log_.push_back(line);
                                                    logged_.notify_all();
                                                  });
    }
    return *starter_;
  }

  // A block `service` running start_probe (or `program`) with `args`, serving
  // "test.starter/<service>", that reports to reportOf(service); `options` are more option lines.
  std::string probeBlock(const std::string& service, const std::string& args = "",
                         const std::string& options = "",
                         const std::string& program = START_PROBE) {
    return "service " + service + " " + program + " " + args + "\n" +
           "    interface aidl test.starter/" + service + "\n" + "    setenv START_PROBE_REPORT " +
           reportOf(service) + "\n" + options;
  }

  std::string reportOf(const std::string& service) const { return reports_ + "/" + service; }

  // A copy of start_probe that every user may run: the build tree may lie where another user
  // cannot reach it (a checkout in root's home).
  std::string probeForEverybody() {
    const std::string copy = dir_.path() + "/start_probe";
    std::ifstream from(START_PROBE, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << from.rdbuf();
    EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
    return copy;
  }

  void declare(const std::string& file, const std::string& text) {
    std::string path = init_ + "/" + file;
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }

  // Waits for a log line that contains `text`; returns it, or "" when none comes.
  std::string waitForLog(const std::string& text, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    logged_.wait_for(lock, limit, [&] {
      for (const std::string& line : log_) {
        if (line.find(text) != std::string::npos) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  size_t logCount(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const std::string& line : log_) count += line.find(text) != std::string::npos;
    return count;
  }

  // Starts the probe of `service`, which must run, and reads its report.
  Report startProbe(const std::string& service) {
    Report report;
    EXPECT_EQ(starter().startFor("test.starter/" + service), Outcome::kStarted);
    EXPECT_TRUE(readReport(reportOf(service), &report)) << reportOf(service);
    return report;
  }

  binder_test::TempDir dir_{"service-starter"};
  std::string init_;
  std::string reports_;
  std::vector<pid_t> held_;
  std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<std::string> log_;
  std::unique_ptr<ServiceStarter> starter_;
};

TEST_F(ServiceStarterTest, StartsTheProgramCleanlyWithExactlyItsDeclaredArguments) {
  declare("probe.rc",
          probeBlock("probe", "\"two words\" \"it's \\\"quoted\\\"; rm -rf /\" a\\ b ''",
                     "    setenv GREETING \"hello world\"\n    class hal\n"));
  // What the service manager has that a started service must not inherit: a descriptor without
  // close-on-exec, an ignored and a blocked signal, a variable of its own.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  setenv("STARTER_TEST_SECRET", "x", 1);

  Report report = startProbe("probe");

  unsetenv("STARTER_TEST_SECRET");
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  sigaction(SIGUSR1, &previous, nullptr);
  close(leaked);

  EXPECT_EQ(report["arg"], (std::vector<std::string>{START_PROBE, "two words",
                                                     "it's \"quoted\"; rm -rf /", "a b", "''"}));
  // As a set: an emulator that runs the probe (qemu-user) may hand the variables over in
  // another order.
  std::vector<std::string> environment = report["env"];
  std::sort(environment.begin(), environment.end());
  std::vector<std::string> expected = {kCleanPath, std::string("BINDER_DEVICE=") + kDevice,
                                       "START_PROBE_REPORT=" + reports_ + "/probe",
                                       "GREETING=hello world"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(environment, expected);
  EXPECT_EQ(report["fd"], (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(report["stdin"], std::vector<std::string>{"/dev/null"});
  EXPECT_EQ(report["blocked"], std::vector<std::string>{"0"});
  EXPECT_EQ(report.count("ignored"), 0u) << report["ignored"].front();
  pid_t pid = pidOf(report);
  EXPECT_EQ(report["sid"], std::vector<std::string>{std::to_string(pid)});  // a session leader
  EXPECT_EQ(report["uid"], std::vector<std::string>{std::to_string(getuid())});
  EXPECT_NE(waitForLog("started probe (pid " + std::to_string(pid) + ") for test.starter/probe"),
            "");
  EXPECT_NE(waitForLog("probe (pid " + std::to_string(pid) + ") exited with status 0"), "");
  EXPECT_TRUE(reaped(pid));
}

TEST_F(ServiceStarterTest, NeverRunsTwoProcessesOfOneBlockUntilTheFirstLeaves) {
  declare("held.rc", probeBlock("held", "",
                                "    setenv START_PROBE_HOLD 1\n    interface aidl "
                                "test.starter/held-too\n"));
  Report first = startProbe("held");
  pid_t pid = pidOf(first);
  ASSERT_GT(pid, 0);
  held_.push_back(pid);
  EXPECT_EQ(starter().runningPid("held"), pid);
  EXPECT_EQ(starter().startFor("test.starter/held"), Outcome::kRunning);
  EXPECT_EQ(starter().startFor("test.starter/held-too"), Outcome::kRunning);  // the same block
  std::this_thread::sleep_for(1100ms);  // past the start interval: still running
  EXPECT_EQ(starter().startFor("test.starter/held"), Outcome::kRunning);

  starter().leaving(pid);  // withdrew its names, on its way out
  Report second = startProbe("held");
  pid_t next = pidOf(second);
  ASSERT_GT(next, 0);
  held_.push_back(next);
  EXPECT_NE(next, pid);
  EXPECT_EQ(starter().runningPid("held"), next);

  kill(pid, SIGTERM);
  EXPECT_NE(waitForLog("held (pid " + std::to_string(pid) + ") was killed by signal " +
                       std::to_string(SIGTERM) + " (SIGTERM)"),
            "");
  EXPECT_TRUE(reaped(pid));
  // The end of the first leaves the second holding the block.
  EXPECT_EQ(starter().runningPid("held"), next);
  EXPECT_EQ(starter().startFor("test.starter/held"), Outcome::kRunning);
}

// Clients that wait for the names of one block at once start one process between them.
TEST_F(ServiceStarterTest, ClientsAtOnceStartOneProcess) {
  declare("held.rc", probeBlock("held", "",
                                "    setenv START_PROBE_HOLD 1\n"
                                "    interface aidl test.starter/held-too\n"));
  ServiceStarter& shared = starter();
  std::vector<Outcome> outcomes(8);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    clients.emplace_back([&shared, &outcomes, i] {
      outcomes[i] = shared.startFor(i % 2 == 0 ? "test.starter/held" : "test.starter/held-too");
      shared.leaving(0);  // no process has pid 0: changes nothing
    });
  }
  for (std::thread& client : clients) client.join();
  size_t started = 0;
  for (Outcome outcome : outcomes) {
    started += outcome == Outcome::kStarted;
    EXPECT_TRUE(outcome == Outcome::kStarted || outcome == Outcome::kRunning)
        << static_cast<int>(outcome);
  }
  EXPECT_EQ(started, 1u);
  Report report;
  ASSERT_TRUE(readReport(reportOf("held"), &report));
  held_.push_back(pidOf(report));
  EXPECT_EQ(shared.runningPid("held"), pidOf(report));
}

TEST_F(ServiceStarterTest, StartsABlockAtMostOnceASecond) {
  declare("quick.rc", probeBlock("quick", "", "    setenv START_PROBE_HOLD 1\n"));
  Clock::time_point started = Clock::now();
  Report report = startProbe("quick");
  pid_t pid = pidOf(report);
  held_.push_back(pid);
  starter().leaving(pid);
  // Spinning clients: refused, and said once.
  EXPECT_EQ(starter().startFor("test.starter/quick"), Outcome::kTooSoon);
  EXPECT_EQ(starter().startFor("test.starter/quick"), Outcome::kTooSoon);
  EXPECT_EQ(logCount("not starting quick for test.starter/quick: its last start was less than a "
                     "second ago"),
            1u);
  std::this_thread::sleep_until(started + 1200ms);
  Report again = startProbe("quick");
  held_.push_back(pidOf(again));
  EXPECT_NE(pidOf(again), pid);
}

struct Failure {
  const char* name;
  const char* program;  // relative: made in the test's folder with `content` and `mode`
  const char* content;
  mode_t mode;
  const char* cause;
};

void PrintTo(const Failure& c, std::ostream* os) {
  *os << c.name;
}

class StartFailureTest : public ServiceStarterTest, public testing::WithParamInterface<Failure> {};

TEST_P(StartFailureTest, IsLoggedWithItsCauseAndTheChildReaped) {
  const Failure& c = GetParam();
  std::string program = c.program;
  if (program[0] != '/') {
    program = dir_.path() + "/" + program;
    std::ofstream(program) << c.content;
    ASSERT_EQ(chmod(program.c_str(), c.mode), 0);
  }
  declare("broken.rc",
          "service broken " + program + " --flag\n" + "    interface aidl test.starter/broken\n");
  EXPECT_EQ(starter().startFor("test.starter/broken"), Outcome::kFailed);
  std::string line = waitForLog("cannot start broken");
  EXPECT_EQ(line, "cannot start broken (" + init_ + "/broken.rc:1): " + program + ": " + c.cause);
  std::string end = waitForLog("exited with status 127");
  ASSERT_NE(end, "");
  pid_t pid = std::stoi(end.substr(end.find("pid ") + 4));
  EXPECT_TRUE(reaped(pid));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    testing::Values(
        Failure{"missing_program", "/nonexistent/dir/program", "", 0, "No such file or directory"},
        Failure{"not_executable", "plain-file", "#!/bin/sh\n", 0644, "Permission denied"},
        Failure{"no_interpreter_line", "bare-script", "echo hi\n", 0755, "Exec format error"}),
    [](const testing::TestParamInfo<Failure>& c) { return std::string(c.param.name); });

TEST_F(ServiceStarterTest, StartsNothingForANameNobodyDeclares) {
  declare("probe.rc", probeBlock("probe"));
  EXPECT_EQ(starter().startFor("test.starter/other"), Outcome::kNotDeclared);
  EXPECT_EQ(starter().startFor(""), Outcome::kNotDeclared);
  EXPECT_EQ(starter().startFor(std::string(5000, 'x')), Outcome::kNotDeclared);
}

TEST_F(ServiceStarterTest, ReadsADeclarationAddedWhileRunning) {
  EXPECT_EQ(starter().startFor("test.starter/late"), Outcome::kNotDeclared);
  declare("late.rc", probeBlock("late"));
  Report report = startProbe("late");
  EXPECT_TRUE(reaped(pidOf(report)));
}

TEST_F(ServiceStarterTest, DoesNotReadUnchangedFilesAgain) {
  // Two texts of one length; the second is written in place with the first's modification time
  // put back, so that only a read of the file could tell them apart.
  std::string first = probeBlock("one");
  std::string second = probeBlock("two");
  ASSERT_EQ(first.size(), second.size());
  declare("a.rc", first);
  Report report = startProbe("one");
  EXPECT_TRUE(reaped(pidOf(report)));
  std::string path = init_ + "/a.rc";
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::ofstream(path, std::ios::in | std::ios::out) << second;
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(starter().startFor("test.starter/two"), Outcome::kNotDeclared);

  times[1].tv_sec += 1;  // now it changed
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Report changed = startProbe("two");
  EXPECT_TRUE(reaped(pidOf(changed)));
}

TEST_F(ServiceStarterTest, UnusableDeclarationsStartNothingAndAreReportedOnce) {
  declare("good.rc", probeBlock("good"));
  declare("bad.rc", "service bad /bin/true\n    frobnicate\n");
  EXPECT_EQ(starter().startFor("test.starter/good"), Outcome::kNotDeclared);
  EXPECT_EQ(starter().startFor("test.starter/good"), Outcome::kNotDeclared);
  EXPECT_EQ(logCount("the start declarations cannot be used, no service is started: " + init_ +
                     "/bad.rc:2: unknown option \"frobnicate\" in service bad"),
            1u);
  ASSERT_EQ(unlink((init_ + "/bad.rc").c_str()), 0);
  Report report = startProbe("good");
  EXPECT_TRUE(reaped(pidOf(report)));
}

struct Identity {
  const char* name;
  const char* options;  // the block's user and group lines
  const char* uid;      // user names resolved by the test
  const char* gid;
  std::vector<std::string> groups;
};

void PrintTo(const Identity& c, std::ostream* os) {
  *os << c.name;
}

class StartIdentityTest : public ServiceStarterTest,
                          public testing::WithParamInterface<Identity> {};

std::string idOf(const std::string& user) {
  passwd* entry = getpwnam(user.c_str());
  return entry == nullptr ? "?" : std::to_string(entry->pw_uid);
}

std::string primaryGroupOf(const std::string& user) {
  passwd* entry = getpwnam(user.c_str());
  return entry == nullptr ? "?" : std::to_string(entry->pw_gid);
}

TEST_P(StartIdentityTest, RunsAsTheDeclaredUserAndGroups) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "switching to another user needs root";
  }
  const Identity& c = GetParam();
  declare("who.rc", probeBlock("who", "", c.options, probeForEverybody()));
  Report report = startProbe("who");
  EXPECT_EQ(report["uid"], std::vector<std::string>{idOf(c.uid)});
  EXPECT_EQ(report["gid"],
            std::vector<std::string>{c.gid[0] == '=' ? c.gid + 1 : primaryGroupOf(c.gid)});
  EXPECT_EQ(report["group"], c.groups);
  EXPECT_TRUE(reaped(pidOf(report)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartIdentityTest,
    testing::Values(
        // A user alone: its primary group, no supplementary ones (not root's).
        Identity{"user_alone", "    user nobody\n", "nobody", "nobody", {}},
        Identity{"user_and_groups",
                 "    user nobody\n    group 4242 4343 4444\n",
                 "nobody",
                 "=4242",
                 {"4343", "4444"}},
        Identity{"groups_alone", "    group 4242 4343\n", "root", "=4242", {"4343"}}),
    [](const testing::TestParamInfo<Identity>& c) { return std::string(c.param.name); });

struct Refusal {
  const char* name;
  const char* options;
  const char* says;  // after "cannot start other (<file>:1): "
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class StartRefusalTest : public ServiceStarterTest, public testing::WithParamInterface<Refusal> {};

// A service manager that is not root refuses a block of another user or of groups, and says why.
// As root, the check runs in a child that has become nobody.
TEST_P(StartRefusalTest, IsSaidWhenNotRoot) {
  declare("other.rc", probeBlock("other", "", GetParam().options));
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::string expected = "cannot start other (" + init_ + "/other.rc:1): " + GetParam().says +
                         ", and only root may switch to those; this service manager runs as uid " +
                         std::to_string(geteuid() == 0 ? nobody->pw_uid : geteuid());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(3);
    std::string line;
    ServiceStarter starter(kDevice, {init_}, [&](const std::string& l) { line = l; });
    bool refused = starter.startFor("test.starter/other") == Outcome::kRefused;
    _exit(refused ? (line == expected ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: not said, 3: could not become nobody";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefusalTest,
    testing::Values(Refusal{"another_user", "    user root\n", "it names user 0"},
                    Refusal{"groups", "    group 0\n", "it names groups"}),
    [](const testing::TestParamInfo<Refusal>& c) { return std::string(c.param.name); });

// The service manager's binder asks the starter on getService only: checkService is how a
// client looks without waiting, and on a device it never starts anything.
TEST_F(ServiceStarterTest, GetServiceOfANameNobodyServesStartsItAndCheckServiceDoesNot) {
  namespace codes = binder_host::service_manager;
  declare("probe.rc", probeBlock("probe", "", "    setenv START_PROBE_HOLD 1\n"));
  binder_policy::ServicePolicy policy;
  ServiceRegistry registry(geteuid(), &policy);
  ndk::SpAIBinder manager(newServiceManagerBinder(&registry, nullptr, &starter()));
  ASSERT_NE(manager.get(), nullptr);
  auto lookUp = [&](transaction_code_t code) {
    AParcel* in = nullptr;
    EXPECT_EQ(AIBinder_prepareTransaction(manager.get(), &in), STATUS_OK);
    std::string name = "test.starter/probe";
    EXPECT_EQ(AParcel_writeString(in, name.data(), static_cast<int32_t>(name.size())), STATUS_OK);
    AParcel* out = nullptr;
    EXPECT_EQ(AIBinder_transact(manager.get(), code, &in, &out, 0), STATUS_OK);
    ndk::ScopedAParcel reply(out);
    ndk::ScopedAStatus status;
    EXPECT_EQ(AParcel_readStatusHeader(reply.get(), status.getR()), STATUS_OK);
    EXPECT_TRUE(status.isOk()) << status.getDescription();
    ndk::SpAIBinder found;
    EXPECT_EQ(AParcel_readStrongBinder(reply.get(), found.getR()), STATUS_OK);
    EXPECT_EQ(found.get(), nullptr);  // nobody serves it yet
  };
  lookUp(codes::kCheckService);
  EXPECT_EQ(starter().runningPid("probe"), 0);
  lookUp(codes::kGetService);
  Report report;
  ASSERT_TRUE(readReport(reportOf("probe"), &report));
  pid_t pid = pidOf(report);
  held_.push_back(pid);
  EXPECT_EQ(starter().runningPid("probe"), pid);
  lookUp(codes::kGetService);  // a client that keeps waiting starts nothing more
  EXPECT_EQ(logCount("started probe"), 1u);
}

}  // namespace
}  // namespace binder_servicemanager
