// securecamera-cli as people and scripts run it: every subcommand against a running service
// process, its text and --json output, and its exit codes.
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "camera_status_record.h"
#include "json_check.h"
#include "shared_frame.h"
#include "test_processes.h"

namespace {

using securecamera_test::ChildProcess;
using securecamera_test::RunResult;
using securecamera_test::ServiceProcess;

RunResult cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SECURECAMERA_CLI_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return securecamera_test::runProgram(argv);
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += a + " ";
  return s;
}

class CliServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(securecamera_test::uniqueInstance("cli"),
                                                std::vector<std::string>{"--rate", "200"});
    ASSERT_TRUE(service_->ready()) << service_->process().err();
  }
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--instance", service_->instance()});
    return cli(args);
  }

  std::unique_ptr<ServiceProcess> service_;
};

struct Step {
  std::vector<std::string> args;
  int exitCode;
  const char* stdoutHas;  // "" for no check
  const char* stderrHas;
};

// One session by hand, in order: each step is a separate process, as a person would type them.
TEST_F(CliServiceTest, SubcommandsWalkTheStateMachine) {
  const std::string frameFile = securecamera_test::serviceDirectory() + "/frame.bin";
  const Step steps[] = {
      {{"info"}, 0, "version:        1 (this tool: 1)", ""},
      {{"start", "--no-shm"},
       1,
       "WRONG_STATE (-1)",
       "start: the service answered WRONG_STATE (-1)"},
      {{"end"}, 1, "", "WRONG_STATE (-1): not allowed in the camera's current state"},
      {{"init-hal"}, 0, "init-hal   status OK (0)", ""},
      {{"init-hal"}, 1, "", "WRONG_STATE"},
      {{"start", "--size", "32x16", "--frames", "5"}, 0, "5 of 5 frames in the shared buffer", ""},
      {{"start"}, 1, "", "WRONG_STATE"},
      // At least five reports; more may arrive before the tool closes its session.
      {{"init-ta", "--frames", "5", "--label", "by-hand"},
       0,
       "verified against the test pattern",
       ""},
      {{"send", "--command", "store", "--text", "hi"}, 1, "", "NO_SESSION (-4)"},
      {{"send", "--command", "rate", "--u32", "100"}, 0, "send       status OK (0)", ""},
      {{"send", "--value", "1", "--hex", "0a"}, 1, "", "BAD_ARGUMENT (-2)"},
      {{"send", "--value", "77"}, 1, "", "UNKNOWN_COMMAND (-7)"},
      {{"get", "--command", "status"}, 0, "state:          STREAMING", ""},
      {{"get", "--command", "frame", "--out", frameFile}, 0, "matches the test pattern", ""},
      {{"get", "--command", "frame", "--size", "8"}, 0, "00000000  53 43 46 42", ""},
      {{"get", "--command", "status", "--out", "/nonexistent/dir/status.bin"},
       6,
       "",
       "cannot write /nonexistent/dir/status.bin"},
      {{"send", "--command", "store", "--file", "/nonexistent/data.bin"},
       6,
       "",
       "cannot read /nonexistent/data.bin"},
      {{"dump"}, 0, "state: STREAMING", ""},
      {{"end"}, 0, "end        status OK (0)", ""},
      {{"get", "--command", "frame"}, 1, "", "WRONG_STATE"},
      {{"get", "--command", "status"}, 0, "state:          CLOSED", ""},
  };
  for (const Step& s : steps) {
    RunResult r = run(s.args);
    SCOPED_TRACE(joined(s.args) + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exitCode, s.exitCode);
    EXPECT_NE(r.out.find(s.stdoutHas), std::string::npos);
    EXPECT_NE(r.err.find(s.stderrHas), std::string::npos);
    if (s.args[0] == "init-ta") {
      size_t at = r.out.find("callbacks:  ");
      ASSERT_NE(at, std::string::npos);
      unsigned received = 0;
      unsigned verified = 0;
      ASSERT_EQ(std::sscanf(r.out.c_str() + at, "callbacks:  %u frames, %u verified", &received,
                            &verified),
                2);
      EXPECT_EQ(received, verified) << "every report verified";
      EXPECT_GE(received, 5u);
    }
  }
  // The frame written to the file is a whole frame of the stream's format.
  std::ifstream in(frameFile, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  std::optional<securecamera::SharedFrame> f =
      securecamera::readSharedFrame(bytes.data(), bytes.size());
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->format, (securecamera::FrameFormat{32, 16}));
  EXPECT_TRUE(
      securecamera::matchesPattern(f->format, f->frame, f->pixels.data(), f->pixels.size()));
}

// info names the process that serves the instance; dump hands its arguments to the service,
// those after "--" too.
TEST_F(CliServiceTest, InfoShowsTheServingPidAndDumpPassesItsArguments) {
  const std::string pid = std::to_string(service_->process().pid());
  RunResult text = run({"info"});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("pid:            " + pid + "\n"), std::string::npos) << text.out;
  RunResult json = run({"--json", "info"});
  EXPECT_NE(json.out.find("\"pid\":" + pid + ","), std::string::npos) << json.out;
  RunResult dump = run({"dump", "sessions"});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_NE(dump.out.find("unknown dump argument \"sessions\""), std::string::npos) << dump.out;
  RunResult help = run({"dump", "--", "--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_NE(help.out.find("dump arguments of securecamera-service"), std::string::npos) << help.out;
}

TEST_F(CliServiceTest, JsonOutputIsOneValidObjectPerRun) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<const char*> has;
  } cases[] = {
      {{"info"},
       0,
       {"\"ok\":true", "\"exit_code\":0", "\"version\":1", "\"compatible\":true",
        "\"hash\":\"2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2\""}},
      {{"start"},
       1,
       {"\"ok\":false", "\"exit_code\":1", "\"result\":-1", "\"result_name\":\"WRONG_STATE\"",
        "\"error\":"}},
      {{"init-hal"}, 0, {"\"step\":\"init-hal\"", "\"status\":\"OK\"", "\"rtt_ms\":"}},
      {{"get", "--command", "status", "--size", "32"},
       0,
       {"\"camera\":{\"state\":\"READY\"", "\"bytes\":32", "\"hex\":\"01000000"}},
      {{"dump"}, 0, {"\"dump\":\"secure camera (reference service)\\n  state: READY"}},
      {{"send", "--value", "3"}, 1, {"\"result_name\":\"NO_SESSION\""}},
      {{"start", "--rate", "0"}, 2, {"\"exit_code\":2", "--rate must be a number"}},
      {{"end"}, 0, {"\"ok\":true"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = run(args);
    SCOPED_TRACE(joined(args) + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::string where;
    EXPECT_TRUE(securecamera_test::isValidJson(r.out, &where)) << where;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line";
    for (const char* has : c.has) EXPECT_NE(r.out.find(has), std::string::npos) << has;
  }
}

TEST_F(CliServiceTest, DemoRunsAWholeSession) {
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"demo", "--frames", "10", "--rate", "200"};
    if (json) args.insert(args.begin(), "--json");
    RunResult r = run(args);
    SCOPED_TRACE(joined(args) + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
    ASSERT_EQ(r.exitCode, 0);
    if (json) {
      EXPECT_TRUE(securecamera_test::isValidJson(r.out));
      // At least the ten frames asked for arrive, maybe one more before the tool looks.
      for (const char* has : {"\"step\":\"init-ta\"", "\"mismatched\":0",
                              "\"dump\":", "\"shared_buffer_verified\":true"}) {
        EXPECT_NE(r.out.find(has), std::string::npos) << has;
      }
    } else {
      for (const char* has : {"version", "init-hal", "start", "init-ta", "send", "get", "dump",
                              "end", "checksums match the test pattern", "matches the test pattern",
                              "| secure camera", "demo: the whole session passed"}) {
        EXPECT_NE(r.out.find(has), std::string::npos) << has;
      }
    }
  }
  // The demo leaves the camera closed, so it can run again right away.
  EXPECT_EQ(run({"demo", "--frames", "3", "--rate", "200"}).exitCode, 0);
  // Without the pattern check (for a service of one's own) the frames are counted, not checked.
  RunResult unchecked = run({"--no-verify", "demo", "--frames", "3", "--rate", "200"});
  EXPECT_EQ(unchecked.exitCode, 0) << unchecked.err;
  EXPECT_NE(unchecked.out.find("not checked: --no-verify"), std::string::npos) << unchecked.out;
  EXPECT_EQ(unchecked.out.find("matches the test pattern"), std::string::npos) << unchecked.out;
}

// The service's own status record (GetData(2)), or none if it cannot be had.
std::optional<securecamera::CameraStatusRecord> statusOf(const std::string& instance) {
  const std::string name =
      std::string(aidl::vendor::zorva::hardware::securecamera::ISecureCamera::descriptor) + "/" +
      instance;
  auto camera = aidl::vendor::zorva::hardware::securecamera::ISecureCamera::fromBinder(
      ndk::SpAIBinder(AServiceManager_checkService(name.c_str())));
  if (camera == nullptr) return std::nullopt;
  std::vector<uint8_t> bytes(32);
  int32_t result = 0;
  camera->GetData(2, &bytes, &result);
  return securecamera::CameraStatusRecord::decode(bytes);
}

// The service's count of open sessions, or -1.
int openSessions(const std::string& instance) {
  auto s = statusOf(instance);
  return s ? static_cast<int>(s->sessions) : -1;
}

TEST_F(CliServiceTest, ADeadServiceIsNamedAndGivesTheBinderExitCode) {
  ASSERT_EQ(run({"init-hal"}).exitCode, 0);
  ASSERT_EQ(run({"start", "--no-shm"}).exitCode, 0);
  // A session that waits for frames until it is interrupted, or the service dies under it.
  ChildProcess waiting(
      {SECURECAMERA_CLI_BINARY, "--instance", service_->instance(), "init-ta", "--frames", "0"});
  ASSERT_TRUE(
      securecamera_test::eventually([&] { return openSessions(service_->instance()) == 1; }));
  service_->stop(SIGKILL);
  int status = waiting.wait();
  EXPECT_EQ(ChildProcess::exitCode(status), 4) << waiting.out() << waiting.err();
  EXPECT_NE(waiting.err().find("STATUS_DEAD_OBJECT (-32)"), std::string::npos) << waiting.err();
}

// Ctrl-C during a command's wait in a session script ends that wait (the session is closed as
// ever) and stops the script there: the next lines do not run, however long they would wait.
TEST_F(CliServiceTest, CtrlCInASessionScriptStopsItAfterTheWaitingCommand) {
  const std::string script = securecamera_test::serviceDirectory() + "/interrupted.txt";
  std::ofstream(script) << "init-hal\n"
                           "start --no-shm\n"
                           "init-ta --frames 0\n"
                           "init-ta --frames 1000 --timeout 60\n"
                           "end\n";
  ChildProcess scripted(
      {SECURECAMERA_CLI_BINARY, "--instance", service_->instance(), "session", script});
  ASSERT_TRUE(
      securecamera_test::eventually([&] { return openSessions(service_->instance()) == 1; }));
  scripted.signal(SIGINT);
  int status = scripted.wait();
  SCOPED_TRACE("stdout:\n" + scripted.out() + "stderr:\n" + scripted.err());
  EXPECT_EQ(ChildProcess::exitCode(status), 130);
  EXPECT_NE(scripted.err().find(":3: interrupted; the session stops here"), std::string::npos);
  EXPECT_EQ(scripted.out().find("> init-ta --frames 1000"), std::string::npos);
  EXPECT_EQ(scripted.out().find("> end"), std::string::npos);
  EXPECT_TRUE(
      securecamera_test::eventually([&] { return openSessions(service_->instance()) == 0; }));
}

// A session script that the tool reads from its standard input: a FIFO this test keeps open and
// writes lines to, as a person types them.
class TypedScript {
 public:
  TypedScript(const std::string& instance, const std::string& name) {
    const std::string fifo = securecamera_test::serviceDirectory() + "/" + name;
    if (mkfifo(fifo.c_str(), 0600) != 0) return;
    writer_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (writer_ < 0) return;
    tool_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --instance \"$1\" session - <\"$2\"",
                                 SECURECAMERA_CLI_BINARY, instance, fifo});
  }
  ~TypedScript() { endInput(); }
  TypedScript(const TypedScript&) = delete;
  TypedScript& operator=(const TypedScript&) = delete;

  bool started() const { return tool_ != nullptr && tool_->started(); }
  ChildProcess& tool() { return *tool_; }
  // Types `line` and waits for the tool to print `answer`.
  ::testing::AssertionResult answers(const std::string& line, const std::string& answer) {
    if (!started() || !type(line)) return ::testing::AssertionFailure() << "the tool did not start";
    if (tool_->waitForLine(answer)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no '" << answer << "' after '" << line << "':\n"
                                         << tool_->out() << tool_->err();
  }
  bool type(const std::string& line) {
    const std::string text = line + "\n";
    return writer_ >= 0 &&
           write(writer_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The end of the input, as Ctrl-D.
  void endInput() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }

 private:
  int writer_ = -1;
  std::unique_ptr<ChildProcess> tool_;
};

// Ctrl-C while the script waits for its next line on standard input stops it at once.
TEST_F(CliServiceTest, CtrlCWhileASessionScriptAwaitsItsNextLineStopsIt) {
  // One line, then nothing more. The first command has answered and the tool sleeps reading its
  // next line (the service's state changes before its answer reaches the tool, so it cannot tell
  // when the tool is done).
  TypedScript script(service_->instance(), "script-input");
  ASSERT_TRUE(script.answers("init-hal", "init-hal   status OK"));
  ChildProcess& scripted = script.tool();
  ASSERT_TRUE(securecamera_test::eventually(
      [&] { return binder_test::mainThreadBlockedInRead(scripted.pid()); }));
  scripted.signal(SIGINT);
  // The input ends too: an interrupted read must still stop the script as interrupted, not let
  // it run on to the end of its input.
  script.endInput();
  int status = scripted.wait();
  SCOPED_TRACE("stdout:\n" + scripted.out() + "stderr:\n" + scripted.err());
  EXPECT_EQ(ChildProcess::exitCode(status), 130);
  EXPECT_NE(scripted.err().find("standard input:2: interrupted before this line"),
            std::string::npos);
  EXPECT_EQ(run({"end"}).exitCode, 0);
}

// The first Ctrl-C asks a script to stop after its command; a second one ends a tool whose
// command is stuck (here in a call to a service that stopped), as Ctrl-C ends any program.
TEST_F(CliServiceTest, ASecondCtrlCEndsAToolStuckInACall) {
  TypedScript script(service_->instance(), "stuck-input");
  ASSERT_TRUE(script.answers("init-hal", "init-hal   status OK"));
  ChildProcess& scripted = script.tool();
  const pid_t servicePid = service_->process().pid();
  service_->process().signal(SIGSTOP);
  // Resumed however the test ends, so that the service can be stopped.
  std::unique_ptr<ServiceProcess, void (*)(ServiceProcess*)> resume(
      service_.get(), [](ServiceProcess* s) { s->process().signal(SIGCONT); });
  ASSERT_TRUE(
      securecamera_test::eventually([&] { return binder_test::processStopped(servicePid); }));
  // Once the tool has echoed the line, its call cannot end while the service is stopped.
  ASSERT_TRUE(script.answers("start --no-shm", "> start"));
  scripted.signal(SIGINT);
  ASSERT_TRUE(securecamera_test::eventually(
      [&] { return !binder_test::signalPending(scripted.pid(), SIGINT); }));
  scripted.signal(SIGINT);
  ASSERT_TRUE(securecamera_test::eventually([&] {
    return binder_test::processEnded(scripted.pid());
  })) << "the second Ctrl-C did not end the tool";
  int status = scripted.wait();
  resume.reset();
  SCOPED_TRACE("stdout:\n" + scripted.out() + "stderr:\n" + scripted.err());
  ASSERT_TRUE(WIFSIGNALED(status)) << binder_test::describeWaitStatus(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // The service, resumed, answers the call of a client that is gone and goes on serving.
  EXPECT_EQ(run({"end"}).exitCode, 0);
}

// Writes `bytes` bytes of 'x' to a new file in the service directory and returns its path.
std::string fileOfSize(const std::string& name, size_t bytes) {
  std::string path = securecamera_test::serviceDirectory() + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  return path;
}

// A file argument that is no regular file, cannot be read or is too large fails with its own
// exit code and message before any call; one at the limit reaches the service.
TEST_F(CliServiceTest, FileArgumentsAreCheckedBeforeTheCall) {
  const std::string fifo = securecamera_test::serviceDirectory() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string atLimit = fileOfSize("at-limit.bin", 1000000);
  const std::string overLimit = fileOfSize("over-limit.bin", 1000001);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* stderrHas;
  } cases[] = {
      {{"send", "--value", "2", "--file", "/tmp"}, 6, "/tmp is a directory, not a regular file"},
      {{"send", "--value", "2", "--file", "/proc/self/mem"}, 6, "cannot read /proc/self/mem: "},
      {{"send", "--value", "2", "--file", "/dev/zero"}, 6, "/dev/zero is a character device"},
      {{"send", "--value", "2", "--file", fifo}, 6, "is a pipe, not a regular file"},
      {{"send", "--value", "2", "--file", overLimit},
       2,
       "holds 1000001 bytes; this takes at most 1000000"},
      {{"session", "/tmp"}, 6, "script: /tmp is a directory"},
      {{"session", "/dev/zero"}, 6, "script: /dev/zero is a character device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
    // Checked before the service is looked up: a missing service does not change the answer.
    std::vector<std::string> missing = {"--instance", "nobody-home"};
    missing.insert(missing.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(cli(missing).exitCode, c.exitCode);
  }
  // At the limit the data goes out; the service answers for the command it does not know.
  RunResult r = run({"send", "--value", "77", "--file", atLimit});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("UNKNOWN_COMMAND (-7)"), std::string::npos) << r.err;
  // Endless standard input is refused at the longest line instead of filling memory.
  r = securecamera_test::runProgram({"/bin/sh", "-c",
                                     "exec \"$0\" --instance \"$1\" session </dev/zero",
                                     SECURECAMERA_CLI_BINARY, service_->instance()});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("standard input:1: the line is longer than"), std::string::npos) << r.err;
}

// The service keeps one session per process: in one `session` script, init-ta --keep-open
// opens it, store and stored use it, close-session ends it; the first failure stops the script.
TEST_F(CliServiceTest, ASessionScriptRunsItsCommandsInOneSession) {
  const std::string script = securecamera_test::serviceDirectory() + "/session.txt";
  std::ofstream(script) << "# one session, start to end\n"
                           "init-hal\n"
                           "start --no-shm\n"
                           "\n"
                           "init-ta --frames 2 --keep-open --label 'scripted session'\n"
                           "send --command store --text \"two words\"\n"
                           "get --command stored\n"
                           "dump\n"
                           "send --command close-session\n"
                           "get --command stored   # no session any more: stops here\n"
                           "end\n";
  RunResult r = run({"session", script});
  SCOPED_TRACE("stdout:\n" + r.out + "stderr:\n" + r.err);
  EXPECT_EQ(r.exitCode, 1);
  for (const char* has : {"> init-ta --frames 2 --keep-open", "session:    left open",
                          "> get --command stored\n", "|two words|", "scripted session"}) {
    EXPECT_NE(r.out.find(has), std::string::npos) << has;
  }
  EXPECT_NE(r.err.find(":10: 'get --command stored   # no session any more: stops here' failed "
                       "with exit code 1"),
            std::string::npos);
  EXPECT_NE(r.err.find("NO_SESSION (-4)"), std::string::npos);
  EXPECT_EQ(r.out.find("> end"), std::string::npos) << "the failure stopped the script";

  // From standard input with --json: one object a line, the session's last.
  r = securecamera_test::runProgram(
      {"/bin/sh", "-c",
       "printf 'end\\ninit-hal\\nstart --no-shm\\ninit-ta --frames 1 --keep-open\\nsend --command "
       "store "
       "--hex 0a0b\\n"
       "get --command stored\\nend\\n' | exec \"$0\" --json --instance \"$1\" session",
       SECURECAMERA_CLI_BINARY, service_->instance()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end = 0; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 8u) << r.out;
  for (const std::string& line : lines) EXPECT_TRUE(securecamera_test::isValidJson(line)) << line;
  EXPECT_NE(lines[5].find("\"line\":6"), std::string::npos) << lines[5];
  EXPECT_NE(lines[5].find("\"hex\":\"0a0b\""), std::string::npos) << lines[5];
  EXPECT_NE(lines[7].find("\"command\":\"session\",\"ok\":true"), std::string::npos) << lines[7];
  EXPECT_NE(lines[7].find("\"commands\":7"), std::string::npos) << lines[7];
}

TEST_F(CliServiceTest, ABadScriptLineStopsTheSessionBeforeItsFirstLineRuns) {
  const struct {
    const char* line;
    const char* stderrHas;
  } cases[] = {
      {"frobnicate", ":2: unknown command 'frobnicate'"},
      {"send --text 'open", ":2: a ' quote is not closed"},
      {"session", ":2: a script cannot start another session"},
      {"--json", ":2: a line of a script is a command"},
      {"get --command stored --instance ../up", ":2: bad instance name"},
  };
  for (const auto& c : cases) {
    const std::string script = securecamera_test::serviceDirectory() + "/bad.txt";
    std::ofstream(script, std::ios::trunc) << "info\n" << c.line << "\ninit-hal\n";
    RunResult r = run({"session", script});
    SCOPED_TRACE(std::string(c.line) + "\nstdout:\n" + r.out + "stderr:\n" + r.err);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos);
    EXPECT_EQ(r.out.find("init-hal"), std::string::npos) << "nothing after the bad line ran";
    // The script is checked whole first: not even the good line before the bad one ran.
    EXPECT_EQ(r.out.find("> info"), std::string::npos) << "nothing before the bad line ran";
    EXPECT_NE(r.err.find("no line of the script ran"), std::string::npos);
  }
}

TEST(CliTest, HelpOnEveryLevel) {
  std::vector<std::vector<std::string>> invocations = {{"--help"}, {"-h"}};
  for (const char* command :
       {"info", "init-hal", "start", "init-ta", "send", "get", "end", "dump", "demo", "session"}) {
    invocations.push_back({command, "--help"});
  }
  for (const auto& args : invocations) {
    RunResult r = cli(args);
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("usage: securecamera-cli", 0), 0u) << r.out;
    if (args.size() == 2) {
      EXPECT_NE(r.out.find(args[0]), std::string::npos);
    }
  }
  EXPECT_NE(cli({"--help"}).out.find("-9 NO_RESOURCES"), std::string::npos);
}

TEST(CliTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--frobnicate"},
      {"start", "--rate", "5000"},
      {"start", "--size", "10"},
      {"start", "--no-shm", "--frames", "3"},
      {"send"},
      {"send", "--value", "2", "--command", "store"},
      {"send", "--value", "2", "--hex", "xyz"},
      {"send", "--value", "2", "--hex", "00", "--text", "a"},
      {"get", "--command", "everything"},
      {"get", "--value", "1", "--size", "1000001"},
      {"init-ta", "--frames", "-1"},
      {"session", "one.txt", "two.txt"},
  };
  for (const auto& args : cases) {
    RunResult r = cli(args);
    EXPECT_EQ(r.exitCode, 2) << joined(args) << r.err;
    EXPECT_FALSE(r.err.empty()) << joined(args);
  }
}

// GetData's limit is said in words where a request passes it, not left to STATUS_NO_MEMORY.
TEST(CliTest, AGetDataLargerThanItsLimitIsExplained) {
  RunResult r = cli({"get", "--command", "frame", "--size", "1000001"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("--size 1000001 is more than GetData takes: one GetData asks for at most "
                       "1000000 bytes (kMaxGetDataBytes in <securecamera/protocol.h>), and a "
                       "larger request is refused with STATUS_NO_MEMORY (-12)"),
            std::string::npos)
      << r.err;
}

// Names the service would refuse are usage errors, said in words, before any lookup.
TEST(CliTest, BadInstanceNamesExitWithTwo) {
  const struct {
    std::string name;
    const char* stderrHas;
  } cases[] = {
      {"bad/name", "'bad/name' has '/'"},
      {"..", "'..' is not an instance name"},
      {std::string(300, 'a'), "an instance name of 300 characters is too long (at most 64)"},
      {"tab\there", "'tab?here' has 0x09"},
  };
  for (const auto& c : cases) {
    RunResult r = cli({"--instance", c.name, "info"});
    SCOPED_TRACE(c.name + "\n" + r.err);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(std::string("bad instance name: ") + c.stderrHas), std::string::npos);
    EXPECT_EQ(r.err.find("binder:"), std::string::npos) << "no line of the platform's";
  }
  // The longest name is fine: it is looked up (and not found).
  EXPECT_EQ(cli({"--instance", std::string(64, 'a'), "info"}).exitCode, 3);
}

TEST(CliTest, AMissingServiceExitsWithThree) {
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"--instance", "nobody-home", "info"};
    if (json) args.insert(args.begin(), "--json");
    RunResult r = cli(args);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    // The platform's reason names the registry it searched; the tool claims no cause of its own.
    EXPECT_NE(
        r.err.find("service \"vendor.zorva.hardware.securecamera.ISecureCamera/nobody-home\": "
                   "nobody serves it " +
                   securecamera_test::registrySearched()),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ISecureCamera/nobody-home was not found"), std::string::npos) << r.err;
    if (json) {
      EXPECT_TRUE(securecamera_test::isValidJson(r.out)) << r.out;
      EXPECT_NE(r.out.find("\"exit_code\":3"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
