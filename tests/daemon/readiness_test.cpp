// Readiness of securecamera-service and binder-servicemanager as real processes: systemd's
// notify protocol (this test is the listener on NOTIFY_SOCKET), --ready-fd and --background; a
// caller that waits for the signal calls at once, with no retry.
#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_processes.h"

namespace {

using securecamera_test::ChildProcess;
using securecamera_test::RunResult;

// Starts the real programs as children, waits for one readiness signal and then asks the registry
// a single time, so a signal sent too early shows up as a failed lookup. The signal is a datagram
// on NotifyListener's socket, a line in a fifo, or the return of the command that was started with
// --background. The receiving end has to exist before the child starts. The failing starts are
// judged by exit code and error text: 1 when a well-formed start cannot go on, 2 for bad options.
// Sockets, fifos, logs and policy folders are made under the shared service directory.
constexpr const char* kCameraDescriptor = "vendor.zorva.hardware.securecamera.ISecureCamera";
constexpr const char* kWithoutSystemd =
    "built without libsystemd (Debian package libsystemd-dev; then configure again)";

std::string cameraName(const std::string& instance) {
  return std::string(kCameraDescriptor) + "/" + instance;
}

// A datagram socket bound where NOTIFY_SOCKET will point.
class NotifyListener {
 public:
  // Does not report failure itself: a failed socket or bind only leaves bound_ false, so a test
  // must check bound() before it starts the sender. The path has to fit in sun_path with its final
  // null; the zeroed address supplies that null.
  explicit NotifyListener(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // bind fails with EADDRINUSE when the path already exists, even if no process uses the old
    // socket any more.
    unlink(path.c_str());
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  // Closing a bound Unix socket leaves its file in place, so the path is removed separately.
  ~NotifyListener() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  bool bound() const { return bound_; }
  // The next message, or "" when none comes within the safety limit.
  std::string next(int limitMs = 30000) {
    pollfd p{fd_, POLLIN, 0};
    // Zero from poll is a timeout and -1 an error; both end as "". With a limit of 0 this only
    // looks at what is already queued.
    if (poll(&p, 1, limitMs) != 1) return "";
    char buffer[4096];
    // One recv takes exactly one datagram, so separate notifications never run together in the
    // result.
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Makes one attempt without waiting. The ping matters: a proxy that is found but whose process no
// longer answers does not count as registered.
bool registeredNow(const std::string& name) {
  ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
  return binder.get() != nullptr && AIBinder_ping(binder.get()) == STATUS_OK;
}

TEST(Readiness, SystemdHearsReadyOnlyOnceTheNameIsRegistered) {
  if (!SYSTEMD_NOTIFY_BUILT_IN) GTEST_SKIP() << kWithoutSystemd;
  const std::string socketPath = securecamera_test::serviceDirectory() + "/notify.sock";
  NotifyListener listener(socketPath);
  ASSERT_TRUE(listener.bound()) << std::strerror(errno);
  const std::string instance = securecamera_test::uniqueInstance("notify");
  // Started only after the listener is bound, since a datagram sent to a path without a socket is
  // lost and not kept for later.
  ChildProcess service({SECURECAMERA_SERVICE_BINARY, "--instance", instance},
                       {"NOTIFY_SOCKET=" + socketPath});
  ASSERT_TRUE(service.started());
  const std::string message = listener.next();
  ASSERT_NE(message.find("READY=1"), std::string::npos) << "got: " << message << service.err();
  // At the moment READY=1 arrived the name answers: no wait, no retry.
  EXPECT_TRUE(registeredNow(cameraName(instance)));
  // The announced pid has to be that of the child started here, which shows that the process that
  // serves is the one the test signals below.
  EXPECT_NE(message.find("MAINPID=" + std::to_string(service.pid())), std::string::npos) << message;
  service.signal(SIGTERM);
  EXPECT_EQ(ChildProcess::exitCode(service.wait()), 0);
  // Read after the process has ended: a datagram stays queued in the listener's socket when its
  // sender exits.
  EXPECT_NE(listener.next().find("STOPPING=1"), std::string::npos);
}

TEST(Readiness, AServiceThatCannotRegisterNeverSaysReady) {
  if (!SYSTEMD_NOTIFY_BUILT_IN) GTEST_SKIP() << kWithoutSystemd;
  const std::string instance = securecamera_test::uniqueInstance("taken");
  securecamera_test::ServiceProcess first(instance);
  // The first service must own the name before the second starts; otherwise either of them could
  // win it.
  ASSERT_TRUE(first.ready());
  const std::string socketPath = securecamera_test::serviceDirectory() + "/notify-taken.sock";
  NotifyListener listener(socketPath);
  ASSERT_TRUE(listener.bound());
  ChildProcess second({SECURECAMERA_SERVICE_BINARY, "--instance", instance},
                      {"NOTIFY_SOCKET=" + socketPath});
  EXPECT_EQ(ChildProcess::exitCode(second.wait()), 1) << second.err();
  // It has ended: whatever it would have sent is queued by now.
  EXPECT_EQ(listener.next(0), "");
}

TEST(Readiness, ReadyFdSaysReadyAndTheServiceAnswersAtOnce) {
  const std::string fifo = securecamera_test::serviceDirectory() + "/ready.fifo";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end is opened first and without blocking, so this returns although nobody writes yet.
  // Opening a fifo for writing blocks until a reader exists, so the shell's 3> depends on this
  // descriptor.
  int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  const std::string instance = securecamera_test::uniqueInstance("readyfd");
  // `exec` replaces the shell with the service, which keeps the shell's pid and its descriptor 3.
  // Without it service.pid() would be the shell's and the expected line would not match.
  ChildProcess service({"/bin/sh", "-c",
                        std::string("exec ") + SECURECAMERA_SERVICE_BINARY + " --instance " +
                            instance + " --ready-fd 3 3>" + fifo});
  ASSERT_TRUE(service.started());
  std::string line;
  pollfd p{readEnd, POLLIN, 0};
  char buffer[64];
  // The line may arrive in pieces, so reading goes on until the newline; the 30 seconds apply to
  // each wait, not to the whole loop. End of file after part of a line also ends it, and the
  // comparison below then fails and shows that part.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1) {
    ssize_t n = read(readEnd, buffer, sizeof(buffer));
    if (n > 0) line.append(buffer, static_cast<size_t>(n));
    if (n == 0 && !line.empty()) break;
  }
  close(readEnd);
  // The whole text is compared, so for pid 4711 it must be "ready 4711" and a newline, with
  // nothing before or after.
  EXPECT_EQ(line, "ready " + std::to_string(service.pid()) + "\n") << service.err();
  RunResult check =
      securecamera_test::runProgram({BINDER_TOOL_BINARY, "check", cameraName(instance)});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  service.signal(SIGTERM);
  EXPECT_EQ(ChildProcess::exitCode(service.wait()), 0);
}

TEST(Readiness, BackgroundReturnsOnceServingAndTheServiceAnswersAtOnce) {
  const std::string instance = securecamera_test::uniqueInstance("background");
  // Its output goes to a file: the serving child keeps the descriptors it was given.
  const std::string log = securecamera_test::serviceDirectory() + "/" + instance + ".log";
  // The shell returns when the foreground process does, so the end of runProgram is the readiness
  // signal here. The serving process is not a ChildProcess of this test, which is why its pid has
  // to come from the registry's list.
  RunResult started =
      securecamera_test::runProgram({"/bin/sh", "-c",
                                     std::string(SECURECAMERA_SERVICE_BINARY) + " --instance " +
                                         instance + " --background >" + log + " 2>&1"});
  ASSERT_EQ(started.exitCode, 0) << started.err;
  RunResult check = securecamera_test::runProgram({BINDER_TOOL_BINARY, "--json", "list"});
  ASSERT_EQ(check.exitCode, 0) << check.err;
  const std::string key = "{\"name\":\"" + cameraName(instance) + "\",\"pid\":";
  size_t at = check.out.find(key);
  ASSERT_NE(at, std::string::npos) << check.out;
  // `key` ends right after "pid":, so the rest starts with the digits and stol stops at the first
  // character that is not one: "4711," gives 4711.
  pid_t pid = static_cast<pid_t>(std::stol(check.out.substr(at + key.size())));
  // Must hold before the kill: pid 0 would signal the test's own process group and -1 every
  // process it may signal.
  ASSERT_GT(pid, 0);
  EXPECT_EQ(kill(pid, SIGTERM), 0);
  // The name goes with the process (a safety limit, not a timing requirement).
  EXPECT_TRUE(securecamera_test::eventually([&] { return !registeredNow(cameraName(instance)); }));
}

TEST(Readiness, BadReadinessOptionsAreRefused) {
  // Each row needs at least two words, because the failure message below prints args[0] and
  // args[1].
  const std::vector<std::vector<std::string>> cases = {{"--ready-fd", "x"},
                                                       {"--ready-fd", "2"},
                                                       {"--ready-fd", "99"},
                                                       {"--ready-fd", "1", "--background"}};
  for (const std::string& program :
       {std::string(SECURECAMERA_SERVICE_BINARY), std::string(SERVICEMANAGER_BINARY)}) {
    for (const std::vector<std::string>& args : cases) {
      std::vector<std::string> argv = {program};
      argv.insert(argv.end(), args.begin(), args.end());
      RunResult r = securecamera_test::runProgram(argv);
      EXPECT_EQ(r.exitCode, 2) << program << " " << args[0] << " " << args[1] << "\n" << r.err;
      // The exit code alone does not tell which option was refused, so the error text must name
      // it.
      EXPECT_NE(r.err.find("--ready-fd"), std::string::npos) << r.err;
    }
  }
}

// Policy files that cannot be used stop binder-servicemanager before it serves anything: it never
// becomes ready under a policy nobody can tell the meaning of.
TEST(Readiness, TheServiceManagerDoesNotStartUnderABrokenPolicy) {
  const std::string folder = securecamera_test::serviceDirectory() + "/broken-policy";
  // Asserts that the folder is new, so a folder left at this path stops the test here.
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "/bad.policy") << "# a rule needs three fields\nsome.name root\n";
  RunResult r = securecamera_test::runProgram({SERVICEMANAGER_BINARY, "/dev/binder"},
                                              {"BINDER_POLICY_DIR=" + folder});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("the access policy cannot be used: " + folder +
                       "/bad.policy:2: expected <name or pattern> <who may register> <who may "
                       "find>, got 2 fields"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("serving"), std::string::npos) << r.err;
}

TEST(Readiness, EveryProgramTellsItsVersion) {
  for (const std::string& program :
       {std::string(SECURECAMERA_SERVICE_BINARY), std::string(SECURECAMERA_CLI_BINARY),
        std::string(BINDER_TOOL_BINARY), std::string(SERVICEMANAGER_BINARY)}) {
    RunResult r = securecamera_test::runProgram({program, "--version"});
    EXPECT_EQ(r.exitCode, 0) << program << r.err;
    // Keeps what follows the last slash: "/build/bin/tool" gives "tool". Without a slash rfind
    // returns npos, which plus one is 0, so the whole string stays.
    const std::string name = program.substr(program.rfind('/') + 1);
    EXPECT_EQ(r.out, name + " " + SC_VERSION + "\n");
  }
}

}  // namespace
