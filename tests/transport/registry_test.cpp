// The service registry over the service directory: lookups, waiting, names, stale and live
// registrations, directory checks, removal at exit and the same-user rule.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "echo_client.h"
#include "local_binder.h"
#include "process_fixture.h"
#include "service_process.h"

// Exercises registration and lookup with services in separate processes and with objects inside
// the test process, comparing binder pointers, exception codes and the socket files left on disk.
// A test that looks at a file rebuilds its path from the instance name, with the slash written as
// %2F under the fixture's directory. Services are killed, left to exit normally or approached by
// another user to show which registrations count as live and who may reach them.
extern char** environ;

namespace transport_test {
namespace {

// Uses lstat(), so a symbolic link counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Runs the service binary with `args` to completion; its exit code, or -1.
int runServiceBinary(const std::vector<std::string>& args) {
  // The pointers borrow from `args`, which outlives the spawn. The list must begin with the
  // program and end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(TRANSPORT_TEST_SERVICE));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, TRANSPORT_TEST_SERVICE, nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR just tries again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ProcessTest, CheckServiceOfAnUnknownNameIsNullAtOnce) {
  EXPECT_EQ(nullptr, AServiceManager_checkService("nobody/here"));
  EXPECT_FALSE(AServiceManager_isDeclared("nobody/here"));
  EXPECT_EQ(nullptr, AServiceManager_checkService(nullptr));
}

TEST_F(ProcessTest, GetServiceWaitsForTheServiceToStart) {
  std::string name = uniqueName("late");
  EXPECT_FALSE(AServiceManager_isDeclared(name.c_str()));
  // Declared outside the thread's function so that the process lives on after the thread ends, for
  // the checks below.
  std::unique_ptr<ServiceProcess> service;
  std::thread starter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service = std::make_unique<ServiceProcess>(name);
  });
  // Called while the starter is still sleeping, so it has to block until the name appears, about
  // 300 ms later.
  ndk::SpAIBinder found(AServiceManager_getService(name.c_str()));
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  starter.join();
  ASSERT_NE(found.get(), nullptr);
  EXPECT_TRUE(AIBinder_isRemote(found.get()));
  EXPECT_TRUE(AServiceManager_isDeclared(name.c_str()));
  ndk::SpAIBinder waited(AServiceManager_waitForService(name.c_str()));
  EXPECT_EQ(waited.get(), found.get());
}

TEST_F(ProcessTest, ThreadsThatLookUpTogetherGetTheOneProxy) {
  ServiceProcess service(uniqueName("together"));
  // Wait for it without looking it up, so that the threads below make the first session.
  ASSERT_TRUE(eventually([&] { return AServiceManager_isDeclared(service.instance().c_str()); }));
  constexpr int kThreads = 8;
  // Sized up front so that each thread writes its own element and no lock is needed.
  std::vector<AIBinder*> found(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      found[static_cast<size_t>(t)] = AServiceManager_checkService(service.instance().c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(found[0], nullptr);
  for (AIBinder* binder : found) EXPECT_EQ(binder, found[0]);
  // Each lookup returned a strong reference of its own, so the one proxy is released eight times.
  for (AIBinder* binder : found) AIBinder_decStrong(binder);
}

TEST_F(ProcessTest, ANameIsOneFileInsideTheDirectory) {
  ServiceProcess service(uniqueName("vendor.zorva.hardware.securecamera.ISecureCamera"));
  ASSERT_NE(service.binder().get(), nullptr);
  std::string file = service.instance();
  // The name must contain a slash; without one rfind() gives npos and replace() throws.
  file.replace(file.rfind('/'), 1, "%2F");
  struct stat info;
  ASSERT_EQ(0, lstat((dir() + "/" + file).c_str(), &info));
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

struct BadRegistration {
  const char* name;
  const char* instance;
  bool nullBinder;
  binder_exception_t expected;
};

// googletest finds this overload by the argument's type and prints the label instead of the
// struct's raw bytes.
void PrintTo(const BadRegistration& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class BadRegistrationTest : public ProcessTest,
                            public testing::WithParamInterface<BadRegistration> {};

TEST_P(BadRegistrationTest, IsRefused) {
  LocalObject object;
  const BadRegistration& c = GetParam();
  EXPECT_EQ(c.expected,
            AServiceManager_addService(c.nullBinder ? nullptr : object.binder(), c.instance));
  // After a refusal nothing may be left under the name. In the null_binder case this shows that
  // "fine" was not registered.
  if (c.instance != nullptr) {
    EXPECT_EQ(nullptr, AServiceManager_checkService(c.instance));
  }
}

// Kept at namespace scope because the case below stores only its c_str() pointer. 200 characters
// exceed a socket address's path, 108 bytes on Linux, whatever the directory is.
const std::string kLongName(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRegistrationTest,
    testing::Values(BadRegistration{"empty", "", false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"dot", ".", false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"dotdot", "..", false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"too_long", kLongName.c_str(), false, EX_ILLEGAL_ARGUMENT},
                    BadRegistration{"null_name", nullptr, false, EX_NULL_POINTER},
                    BadRegistration{"null_binder", "fine", true, EX_NULL_POINTER}),
    [](const testing::TestParamInfo<BadRegistration>& caseInfo) {
      // Test names may hold only letters, digits and underscores, which is why the cases carry
      // labels such as "dotdot" beside the instance itself.
      return std::string(caseInfo.param.name);
    });

TEST_F(ProcessTest, ALocalRegistrationIsFoundAsTheLocalBinderAndCanBeReplaced) {
  LocalObject first;
  LocalObject second;
  std::string name = uniqueName("local");
  ASSERT_EQ(EX_NONE, AServiceManager_addService(first.binder(), name.c_str()));
  ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
  // The very same pointer comes back, so a lookup within the serving process makes no proxy.
  EXPECT_EQ(found.get(), first.binder());
  EXPECT_TRUE(AServiceManager_isDeclared(name.c_str()));
  // A second registration from the same process takes over the name, whereas a live service in
  // another process keeps it, as the next test shows.
  ASSERT_EQ(EX_NONE, AServiceManager_addService(second.binder(), name.c_str()));
  ndk::SpAIBinder replaced(AServiceManager_checkService(name.c_str()));
  EXPECT_EQ(replaced.get(), second.binder());
}

TEST_F(ProcessTest, ANameServedByAnotherProcessIsRefused) {
  ServiceProcess service(uniqueName("taken"));
  // Shows that the other process is already serving, so the registration below cannot win the name
  // by being first.
  ASSERT_NE(service.binder().get(), nullptr);
  LocalObject object;
  EXPECT_EQ(EX_ILLEGAL_STATE,
            AServiceManager_addService(object.binder(), service.instance().c_str()));
  // The other process still serves it.
  ndk::SpAIBinder found(AServiceManager_checkService(service.instance().c_str()));
  ASSERT_NE(found.get(), nullptr);
  EXPECT_TRUE(AIBinder_isRemote(found.get()));
}

TEST_F(ProcessTest, AStaleEntryOfADeadServiceIsReplaced) {
  std::string name = uniqueName("stale");
  {
    ServiceProcess service(name);
    ASSERT_NE(service.binder().get(), nullptr);
  }  // killed: its socket file stays behind
  std::string file = name;
  file.replace(file.rfind('/'), 1, "%2F");
  // The file exists and yet the name is not declared: a lookup depends on a live service behind
  // the file, not on the file alone.
  EXPECT_TRUE(exists(dir() + "/" + file));
  EXPECT_FALSE(AServiceManager_isDeclared(name.c_str()));
  EXPECT_EQ(nullptr, AServiceManager_checkService(name.c_str()));
  LocalObject object;
  ASSERT_EQ(EX_NONE, AServiceManager_addService(object.binder(), name.c_str()));
  EXPECT_TRUE(AServiceManager_isDeclared(name.c_str()));
}

TEST_F(ProcessTest, ANormalExitRemovesTheSocketFile) {
  std::string name = uniqueName("leaving");
  // Returns only once the process has ended, so the check for its file does not race with the
  // removal.
  ASSERT_EQ(0, runServiceBinary({name, "exit"}));
  std::string file = name;
  file.replace(file.rfind('/'), 1, "%2F");
  EXPECT_FALSE(exists(dir() + "/" + file));
}

TEST_F(ProcessTest, AnUntrustedDirectoryIsRefused) {
  // Write permission for group and others is enough for both registration and lookup to refuse the
  // directory.
  ASSERT_EQ(0, chmod(dir().c_str(), 0777));
  LocalObject object;
  EXPECT_EQ(EX_SECURITY, AServiceManager_addService(object.binder(), "anything"));
  EXPECT_EQ(nullptr, AServiceManager_checkService("anything"));
  ASSERT_EQ(0, chmod(dir().c_str(), 0700));
}

TEST_F(ProcessTest, AnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  ServiceProcess service(uniqueName("guarded"));
  ASSERT_NE(service.binder().get(), nullptr);
  // Let the other user reach the socket at all; the service itself must refuse it.
  std::string file = service.instance();
  file.replace(file.rfind('/'), 1, "%2F");
  // 0711 lets others pass through to a file whose name they know, but not list or write, so the
  // directory stays acceptable to the service.
  ASSERT_EQ(0, chmod(dir().c_str(), 0711));
  // On Linux, connecting to a socket file needs write permission on it.
  ASSERT_EQ(0, chmod((dir() + "/" + file).c_str(), 0777));

  int errors[2];
  // Both ends close at exec in the child. The copy that dup2() puts on descriptor 2 does not
  // inherit the flag, so the client's messages still arrive here.
  ASSERT_EQ(0, pipe2(errors, O_CLOEXEC));
  pid_t child = fork();
  if (child == 0) {
    dup2(errors[1], 2);
    // The group goes first, because after setuid() the process no longer has the right to change
    // it. Exit codes 10 and 11 tell a failed setup from the client's own 3.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    execl(TRANSPORT_TEST_SERVICE, TRANSPORT_TEST_SERVICE, service.instance().c_str(), "lookup",
          nullptr);
    _exit(11);
  }
  // While this process held the write end, the read loop would never see end-of-file.
  close(errors[1]);
  std::string said;
  char buffer[256];
  ssize_t got;
  // Drained before waitpid(), so a child with much to say cannot block on a full pipe while the
  // parent waits for it.
  while ((got = read(errors[0], buffer, sizeof(buffer))) > 0) {
    said.append(buffer, static_cast<size_t>(got));
  }
  close(errors[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status)) << said;  // not found, because refused
  EXPECT_NE(said.find("permission denied"), std::string::npos) << said;
  // The service goes on serving its own user.
  ndk::SpAIBinder again(AServiceManager_checkService(service.instance().c_str()));
  EXPECT_EQ(STATUS_OK, AIBinder_ping(again.get()));
}

}  // namespace
}  // namespace transport_test
