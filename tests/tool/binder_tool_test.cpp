// binder-tool as people and scripts run it, against the reference service and a probe service
// of another interface, each a real process: every command, its text and --json output, its exit
// statuses, typed arguments, replies it cannot decode and a service that never answers. Runs
// over sockets here and over the kernel driver in the VM (tools/vm/driver-tests.sh).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "json_check.h"
#include "json_text.h"
#include "probe_protocol.h"
#include "temp_dir.h"
#include "test_processes.h"

namespace {

using securecamera_test::ChildProcess;
using securecamera_test::RunResult;
using securecamera_test::ServiceProcess;

// The interface half of the camera's service name: cameraName() puts a slash and the instance
// after it. The tests also expect this exact text wherever the tool reports the camera's
// interface, so it must match the descriptor the reference service registers.
constexpr const char* kCameraDescriptor = "vendor.zorva.hardware.securecamera.ISecureCamera";

// The arguments travel as a vector with no shell in this function, so a value with a space, such
// as "b c", stays one argument and needs no quoting.
RunResult tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BINDER_TOOL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return securecamera_test::runProgram(argv);
}

// Runs the tool with `input` on its standard input.
RunResult toolWithInput(const std::vector<std::string>& args, const std::string& input) {
  // One fixed file name, rewritten by each call, so two calls sharing a service directory must not
  // overlap.
  const std::string file = securecamera_test::serviceDirectory() + "/stdin.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it for reading.
  std::ofstream(file) << input;
  // With exec the tool takes the place of the shell, so the process that is waited for is the tool
  // itself.
  std::string command = std::string("exec ") + BINDER_TOOL_BINARY;
  // Single quotes keep spaces and shell characters in an argument literal. An argument must
  // therefore contain no single quote, which would end the quoting early.
  for (const std::string& a : args) command += " '" + a + "'";
  return securecamera_test::runProgram({"/bin/sh", "-c", command + " < " + file});
}

// Serves as the message behind an assertion; GoogleTest evaluates it only when that assertion
// fails.
std::string show(const RunResult& r) {
  return "exit " + std::to_string(r.exitCode) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Starts one camera service and one probe for the whole suite, and each test drives them through
// separate runs of the tool. State left in them outlives a test: the timeout test leaves probe
// threads hanging, and the one-way test leaves its number stored in the probe. A test that has to
// stop a service or give it an odd name starts its own ChildProcess under a unique name instead.
class BinderToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The camera is given just the instance, to which cameraName() adds the descriptor. The probe
    // registers its first argument unchanged, so its string below has to hold the complete service
    // name.
    camera_ = new ServiceProcess(securecamera_test::uniqueInstance("tool"));
    probeName_ = new std::string(securecamera_test::uniqueInstance("test.tool.IProbe/probe"));
    // With no second argument the probe falls back to kProbeDescriptor, which is the interface the
    // listing tests expect for it.
    probe_ = new ChildProcess({PROBE_SERVICE_BINARY, *probeName_});
  }
  static void TearDownTestSuite() {
    delete camera_;
    delete probe_;
    delete probeName_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test starts
    // against a service that did not come up.
    ASSERT_TRUE(camera_->ready()) << camera_->process().err();
    ASSERT_TRUE(probeReady()) << probe_->err();
  }
  static bool probeReady() {
    // The function-local static waits for the line once and keeps the result, a failure included,
    // for the later tests. The probe prints the line a single time, after it has registered its
    // name, so seeing it means that the tool can look the probe up.
    static bool ready = probe_->waitForLine("probe: serving");
    return ready;
  }
  static std::string cameraName() {
    return std::string(kCameraDescriptor) + "/" + camera_->instance();
  }
  static const std::string& probeName() { return *probeName_; }

  static ServiceProcess* camera_;
  static ChildProcess* probe_;
  static std::string* probeName_;
};

// Null until SetUpTestSuite runs, so cameraName() and probeName() must not be called earlier, for
// instance from a static initializer.
ServiceProcess* BinderToolTest::camera_ = nullptr;
ChildProcess* BinderToolTest::probe_ = nullptr;
std::string* BinderToolTest::probeName_ = nullptr;

TEST_F(BinderToolTest, ListShowsEveryInstanceWithItsPidAndInterface) {
  RunResult text = tool({"list"});
  ASSERT_EQ(text.exitCode, 0) << show(text);
  // A text line is pid, two spaces, name, two spaces, interface in brackets. The tests search for
  // it instead of comparing the whole output, so padding before the pid and entries of other
  // services do not matter.
  const std::string cameraLine = std::to_string(camera_->process().pid()) + "  " + cameraName() +
                                 "  [" + kCameraDescriptor + "]";
  const std::string probeLine = std::to_string(probe_->pid()) + "  " + probeName() + "  [" +
                                probe_test::kProbeDescriptor + "]";
  EXPECT_NE(text.out.find(cameraLine), std::string::npos) << show(text);
  EXPECT_NE(text.out.find(probeLine), std::string::npos) << show(text);

  RunResult json = tool({"--json", "list"});
  ASSERT_EQ(json.exitCode, 0) << show(json);
  EXPECT_TRUE(securecamera_test::isValidJson(json.out)) << json.out;
  // Comparing the item as text also pins the key order, the lack of spaces and the pid being a
  // bare number, which a comparison after parsing would let pass.
  const std::string cameraItem = "{\"name\":\"" + cameraName() +
                                 "\",\"pid\":" + std::to_string(camera_->process().pid()) +
                                 ",\"interface\":\"" + kCameraDescriptor + "\"}";
  const std::string probeItem = "{\"name\":\"" + probeName() +
                                "\",\"pid\":" + std::to_string(probe_->pid()) +
                                ",\"interface\":\"" + probe_test::kProbeDescriptor + "\"}";
  EXPECT_NE(json.out.find(cameraItem), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(probeItem), std::string::npos) << json.out;

  // This form of dump prints names alone; the newline in the expected text shows that nothing
  // follows the name on its line.
  RunResult names = tool({"dump", "-l"});
  ASSERT_EQ(names.exitCode, 0) << show(names);
  EXPECT_NE(names.out.find(cameraName() + "\n"), std::string::npos) << show(names);
  EXPECT_NE(names.out.find(probeName() + "\n"), std::string::npos) << show(names);
}

TEST_F(BinderToolTest, CheckTellsRegisteredFromMissing) {
  RunResult found = tool({"check", cameraName()});
  EXPECT_EQ(found.exitCode, 0) << show(found);
  EXPECT_NE(found.out.find("registered, answers ping, interface " + std::string(kCameraDescriptor)),
            std::string::npos)
      << show(found);
  // The suffix turns a live name into one that is not registered. With --json the result still
  // goes to standard output while the explanation goes to standard error, and the test looks at
  // both.
  RunResult missing = tool({"--json", "check", cameraName() + "-nobody"});
  EXPECT_EQ(missing.exitCode, 1) << show(missing);
  EXPECT_NE(missing.out.find("\"registered\":false"), std::string::npos) << show(missing);
  EXPECT_NE(missing.out.find("\"lookup\":\"STATUS_NAME_NOT_FOUND\""), std::string::npos)
      << show(missing);
  EXPECT_NE(missing.err.find("nobody serves it " + securecamera_test::registrySearched()),
            std::string::npos)
      << show(missing);
}

// One run of "call": the loop below builds the command line from it and checks the exit status and
// the JSON output.
struct CallCase {
  const char* what;
  bool camera;                    // else the probe
  std::vector<std::string> args;  // after NAME (call options go before it)
  // 0 when the transaction succeeded, 1 when it failed with a binder status, 4 when it succeeded
  // but the reply header carries an exception.
  int exitCode;
  // Each fragment has to occur somewhere in standard output; their order is not checked.
  std::vector<std::string> outHas;
};

// The codes are plain strings here, so renumbering a transaction in probe_protocol.h needs the
// same change in this table. The probe's onTransact never looks at the interface token: the
// refusal expected for --no-token comes from the NDK class layer before that handler runs.
TEST_F(BinderToolTest, CallSendsTypedArgumentsAndShowsTheReply) {
  // The "fd" case hands this path to the tool, which opens it and sends the descriptor. The probe
  // reads at most 256 bytes from it, so the 20 characters come back whole.
  const std::string file = securecamera_test::serviceDirectory() + "/fd-argument.txt";
  std::ofstream(file) << "contents of the file";
  // The expected hex is little-endian and begins with the probe's own status word. i32 5 gives
  // 05000000, float 1.5 (0x3fc00000) gives 0000c03f. "hi" is the count 2, two UTF-16 units, a
  // terminator and two bytes of padding to a multiple of four; "bytes" has a count and padding
  // too, while "raw" has neither. A null string is the count -1. The undecodable reply starts with
  // 0x7ffffff0, hence f0ffff7f, and still exits with 0 because the transaction itself succeeded.
  const CallCase cases[] = {
      {"every typed argument, echoed back word by word",
       false,
       {"1", "i32", "5", "i64", "0x100000000", "f", "1.5", "d", "-2.25", "s16", "hi", "raw",
        "01020304", "bytes", "0a0b", "s16null", "i32", "-1"},
       0,
       {"\"hex\":\"00000000"
        "05000000"
        "0000000001000000"
        "0000c03f"
        "00000000000002c0"
        "02000000680069000000"
        "0000"
        "01020304"
        "020000000a0b0000"
        "ffffffff"
        "ffffffff\"",
        "\"header\":{\"present\":true,\"exception\":\"EX_NONE\"",
        "\"type\":\"string16\",\"value\":\"\\\"hi\\\"\""}},
      {"a code the probe does not know",
       false,
       {"77", "i32", "1"},
       1,
       {"\"status\":\"STATUS_UNKNOWN_TRANSACTION\"", "\"statusCode\":-74"}},
      {"a code the camera does not know",
       true,
       {"9999"},
       1,
       {"\"status\":\"STATUS_UNKNOWN_TRANSACTION\""}},
      {"a system code: the interface, without a token",
       true,
       {"_NTF"},
       0,
       {"\"token\":false", std::string("\"value\":\"\\\"") + kCameraDescriptor + "\\\"\""}},
      {"without the token the service refuses the call",
       false,
       {"--no-token", "1", "i32", "1"},
       1,
       {"\"status\":\"STATUS_BAD_TYPE\""}},
      {"a service-specific error in the header: the call went through, the service refused",
       false,
       {"6"},
       4,
       {"\"exception\":\"EX_SERVICE_SPECIFIC\"", "\"message\":\"probe says no\"",
        "\"serviceSpecific\":42", "\"ok\":false",
        "\"error\":\"" + probeName() + ": the reply carries EX_SERVICE_SPECIFIC (-8)\""}},
      {"a reply that is no AIDL reply is shown as bytes",
       false,
       {"4"},
       0,
       {"\"header\":{\"present\":false}",
        "\"hex\":\"f0ffff7f41004100852a6273"
        "7f010000\"",
        "\"type\":\"int32\",\"value\":\"2147483632 (0x7ffffff0)\""}},
      {"binder objects in the reply",
       false,
       {"5"},
       0,
       {"\"type\":\"binder\"", "\"type\":\"null-binder\""}},
      {"clear-buf is a flag the platform carries",
       false,
       {"--clear-buf", "1", "i32", "3"},
       0,
       {"\"flags\":32", "\"hex\":\"0000000003000000\""}},
      {"flags the platform does not know are refused",
       false,
       {"--flags", "0x2", "1"},
       1,
       {"\"flags\":2", "\"status\":\"STATUS_BAD_VALUE\""}},
      {"a descriptor opened from a path",
       false,
       {"2", "fd", file},
       0,
       {"\"value\":\"\\\"contents of the file\\\"\""}},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--json", "call"};
    // A copy, because the loop below removes the options from the front while the case itself is
    // const.
    std::vector<std::string> rest = c.args;
    // Call options (and the value of --flags) stand before NAME.
    while (!rest.empty() && rest.front().rfind("--", 0) == 0) {
      // --flags is the one option in the table with a value, which has to move along with it:
      // {"--flags", "0x2", "1"} becomes call --flags 0x2 NAME 1. Without this the 0x2 would end
      // the loop and land after NAME as the code.
      const bool takesValue = rest.front() == "--flags";
      args.push_back(rest.front());
      rest.erase(rest.begin());
      if (takesValue) {
        args.push_back(rest.front());
        rest.erase(rest.begin());
      }
    }
    args.push_back(c.camera ? cameraName() : probeName());
    args.insert(args.end(), rest.begin(), rest.end());
    RunResult r = tool(args);
    // Non-fatal checks, so one failing case does not hide the ones after it; the trace set above
    // names the case. The output must be valid JSON for failed calls too.
    EXPECT_EQ(r.exitCode, c.exitCode) << show(r);
    EXPECT_TRUE(securecamera_test::isValidJson(r.out)) << r.out;
    for (const std::string& has : c.outHas)
      EXPECT_NE(r.out.find(has), std::string::npos) << has << "\n" << show(r);
  }
}

TEST_F(BinderToolTest, CallPrintsStatusHeaderHexAndReading) {
  // The 24 bytes are the status word (4), the string (count 4, four UTF-16 units 8, terminator and
  // padding 4) and the integer (4). The string therefore starts at offset 4 and the integer at 20,
  // printed as 00000014. The first 16-byte row of the dump ends with the last letter, so its text
  // column shows eight dots for status and count, then "t.e.x.t.".
  RunResult r = tool({"call", probeName(), "1", "s16", "text", "i32", "7"});
  ASSERT_EQ(r.exitCode, 0) << show(r);
  EXPECT_NE(r.out.find("status: STATUS_OK (0)\nreply: 24 bytes\nheader: EX_NONE (0)\nhex:\n"),
            std::string::npos)
      << show(r);
  EXPECT_NE(r.out.find("|........t.e.x.t.|"), std::string::npos) << show(r);
  EXPECT_NE(r.out.find("  00000004  string16 \"text\"\n  00000014  int32 7 (0x00000007)\n"),
            std::string::npos)
      << show(r);
}

TEST_F(BinderToolTest, OnewayCallArrivesWithoutReply) {
  // Exit status 0 tells that the call was sent, not that the service has run it.
  RunResult sent = tool({"call", "--oneway", probeName(), "7", "i32", "4711"});
  ASSERT_EQ(sent.exitCode, 0) << show(sent);
  EXPECT_EQ(sent.out.find("reply:"), std::string::npos) << show(sent);
  // The one-way call runs on its own after the tool has left; the probe tells when it did. Over
  // sockets a one-way call still queued when its sender's session ends is dropped with the
  // session (the tool exits at once), so only the driver can promise that it ran.
  if (std::getenv("BINDER_DEVICE") == nullptr) return;
  // Declared outside the lambda so that the failure message can show the last attempt.
  RunResult last;
  // The stored number starts at 0 and no other test here sends code 7, so 4711 (0x1267) can come
  // only from the call above. Polling is needed because the one-way call and this query are
  // separate transactions from separate processes.
  EXPECT_TRUE(securecamera_test::eventually([&] {
    last = tool({"--json", "call", probeName(), "8"});
    return last.out.find("\"value\":\"4711 (0x00001267)\"") != std::string::npos;
  })) << show(last);
}

// Mistakes in the command line give status 2, apart from status 1 for a service that is missing or
// fails, so a script can tell the two kinds apart.
TEST_F(BinderToolTest, BadUsageIsRefusedWithExitStatusTwo) {
  // Several values lie just past a limit: 4294967296 is 2^32, one more than 32 bits hold, 1e39 is
  // beyond the largest float (about 3.4e38), and "123" has an odd number of hex digits. The number
  // in a message counts pairs of type and value, not words: in "i32 1 i64 1.5" the bad one is
  // argument 2.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"call", "@", "1", "i32", "abc"}, "argument 1 (i32): \"abc\" is not a 32-bit integer"},
      {{"call", "@", "1", "i32", "4294967296"}, "argument 1 (i32)"},
      {{"call", "@", "1", "i32", "1", "i64", "1.5"}, "argument 2 (i64)"},
      {{"call", "@", "1", "f", "nan"}, "argument 1 (f): \"nan\" is not a finite float"},
      {{"call", "@", "1", "f", "1e39"}, "argument 1 (f)"},
      {{"call", "@", "1", "d", "x"}, "argument 1 (d)"},
      {{"call", "@", "1", "s16"}, "argument 1 (s16): missing value"},
      {{"call", "@", "1", "bytes", "0g"}, "argument 1 (bytes)"},
      {{"call", "@", "1", "raw", "123"}, "argument 1 (raw)"},
      {{"call", "@", "1", "x32", "1"}, "argument 1: unknown type \"x32\""},
      {{"call", "@", "1", "fd", "/nonexistent/file"}, "argument 1 (fd): cannot open"},
      {{"call", "@", "-1"}, "CODE \"-1\" is not a transaction code"},
      {{"call", "@", "0x100000000"}, "is not a transaction code"},
      {{"call", "@"}, "call needs NAME and CODE"},
      {{"call", "--flags", "x", "@", "1"}, "--flags needs a number"},
      {{"check"}, "check takes one NAME"},
      {{"list", "extra"}, "list takes no arguments"},
      {{"--timeout", "0", "list"}, "--timeout needs a number of seconds"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"dump"}, "dump needs a NAME"},
      {{"shell"}, "shell needs a NAME"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // "@" stands for the probe's name, which is made at run time. Only an argument that is exactly
    // "@" is replaced.
    for (std::string& a : args) {
      if (a == "@") a = probeName();
    }
    RunResult r = tool(args);
    EXPECT_EQ(r.exitCode, 2) << c.message << "\n" << show(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << show(r);
  }
}

TEST_F(BinderToolTest, TimeoutCutsOffAServiceThatNeverAnswers) {
  // Code 3 parks the probe thread that handles it in an endless pause(), and the thread stays lost
  // after the tool has given up. The probe sets a pool maximum of 4, so further hanging calls in
  // this suite would use up the threads that other tests need.
  RunResult text = tool({"--timeout", "0.3", "call", probeName(), "3"});
  EXPECT_EQ(text.exitCode, 3) << show(text);
  EXPECT_NE(text.err.find(probeName() + ": no answer within the timeout"), std::string::npos)
      << show(text);
  // The same options stand after the command this time, so both positions are covered.
  RunResult json = tool({"call", "--json", "--timeout", "0.3", probeName(), "3"});
  EXPECT_EQ(json.exitCode, 3) << show(json);
  EXPECT_TRUE(securecamera_test::isValidJson(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"timedOut\":true"), std::string::npos) << show(json);
  // The probe still answers others while two of its threads hang.
  EXPECT_EQ(tool({"check", probeName()}).exitCode, 0);
}

TEST_F(BinderToolTest, DumpPassesItsArguments) {
  // "b c" must arrive as one argument; the exact comparison also shows that the tool adds no text
  // of its own to the dump.
  RunResult probe = tool({"dump", probeName(), "a", "b c"});
  EXPECT_EQ(probe.exitCode, 0) << show(probe);
  EXPECT_EQ(probe.out, "probe dump: [a] [b c]\n");
  // After the name, --help belongs to the service's dump and is not taken as an option of the
  // tool.
  RunResult help = tool({"dump", cameraName(), "--help"});
  EXPECT_EQ(help.exitCode, 0) << show(help);
  EXPECT_NE(help.out.find("dump arguments of securecamera-service"), std::string::npos)
      << show(help);
  RunResult state = tool({"--json", "dump", cameraName()});
  EXPECT_EQ(state.exitCode, 0) << show(state);
  EXPECT_TRUE(securecamera_test::isValidJson(state.out)) << state.out;
  // The doubled backslash matches the JSON escape for a newline. The closing quote is left out
  // because more of the dump follows.
  EXPECT_NE(state.out.find("\"dump\":\"secure camera (reference service)\\n"), std::string::npos)
      << show(state);
}

TEST_F(BinderToolTest, ShellRunsTheServiceCommandWithTheStandardStreams) {
  // The probe answers after reading its input to the end, so this passes only if the end of the
  // file reaches it as well as the text. Comparing both streams exactly shows that they are not
  // mixed.
  RunResult probe = toolWithInput({"shell", probeName(), "x", "y"}, "typed input");
  EXPECT_EQ(probe.exitCode, 0) << show(probe);
  EXPECT_EQ(probe.out, "probe shell: [x] [y]\nstdin: typed input\n");
  EXPECT_EQ(probe.err, "probe shell: note on stderr\n");

  RunResult json = toolWithInput({"--json", "shell", probeName(), "z"}, "in");
  EXPECT_EQ(json.exitCode, 0) << show(json);
  EXPECT_TRUE(securecamera_test::isValidJson(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"out\":\"probe shell: [z]\\nstdin: in\\n\""), std::string::npos)
      << show(json);
  EXPECT_NE(json.out.find("\"err\":\"probe shell: note on stderr\\n\""), std::string::npos)
      << show(json);

  // On "fail" the probe writes its note and returns STATUS_BAD_VALUE without reading its input.
  // The tool maps that to exit status 1 and still passes on what was written to standard error.
  RunResult failing = toolWithInput({"shell", probeName(), "fail"}, "");
  EXPECT_EQ(failing.exitCode, 1) << show(failing);
  EXPECT_NE(failing.err.find("failing as asked"), std::string::npos) << show(failing);

  RunResult camera = toolWithInput({"shell", cameraName(), "help"}, "");
  EXPECT_EQ(camera.exitCode, 0) << show(camera);
  EXPECT_NE(camera.out.find("shell commands of securecamera-service"), std::string::npos)
      << show(camera);
  // Expects the shared camera to be closed, so a test added to this suite that opens it must close
  // it again.
  RunResult status = toolWithInput({"shell", cameraName(), "status"}, "");
  EXPECT_EQ(status.exitCode, 0) << show(status);
  EXPECT_NE(status.out.find("state: CLOSED"), std::string::npos) << show(status);
  RunResult unknown = toolWithInput({"shell", cameraName(), "nope"}, "");
  EXPECT_EQ(unknown.exitCode, 1) << show(unknown);
  EXPECT_NE(unknown.err.find("unknown shell command \"nope\""), std::string::npos) << show(unknown);
}

TEST_F(BinderToolTest, MissingServiceFailsEveryCommandWithStatusOne) {
  const std::string nobody = probeName() + "-nobody";
  // The first element spells out its type so that the braced list has one to deduce; the others
  // convert to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"check", nobody},
                                               {"call", nobody, "1"},
                                               {"dump", nobody},
                                               {"shell", nobody}}) {
    RunResult r = tool(args);
    EXPECT_EQ(r.exitCode, 1) << show(r);
    EXPECT_NE(r.err.find("service \"" + nobody + "\": nobody serves it " +
                         securecamera_test::registrySearched()),
              std::string::npos)
        << show(r);
  }
}

// What a service sends reaches the terminal with its control characters escaped: an escape
// sequence that would retitle the terminal, a C1 CSI and a right-to-left override in both the
// name it registers and the interface it tells. --raw shows them as they came; --json carries
// them exactly, as escapes that a parser turns back into the same text.
TEST_F(BinderToolTest, ControlCharactersAServiceSendsAreShownEscaped) {
  // The literal is split because a hex escape takes in all hex digits that follow: "\x9b2J" or
  // "\xaeend" would run on into the text. The bytes c2 9b are U+009B in UTF-8, and e2 80 ae are
  // U+202E.
  const std::string evil =
      "\x1b]0;pwned\x07 csi\xc2\x9b"
      "2J rlo\xe2\x80\xae"
      "end";
  const std::string escaped = "\\x1b]0;pwned\\x07 csi\\u009b2J rlo\\u202eend";
  // The socket transport takes any name for a file; binder-servicemanager refuses names with
  // other characters than letters, digits and "._-/", so over the driver only the descriptor
  // carries the controls.
  const bool namesCarryControls = std::getenv("BINDER_DEVICE") == nullptr;
  const std::string plainName = securecamera_test::uniqueInstance("test.tool.IProbe/");
  const std::string name = plainName + (namesCarryControls ? evil : "");
  const std::string shownName = plainName + (namesCarryControls ? escaped : "");
  const std::string descriptor = "test.tool.IEvil" + evil;
  // The second argument replaces the probe's default descriptor, which is how the controls get
  // into the interface even when the name cannot carry them.
  ChildProcess hostile({PROBE_SERVICE_BINARY, name, descriptor});
  ASSERT_TRUE(hostile.waitForLine("probe: serving")) << hostile.err();
  // Looks for the raw UTF-8 bytes of the four controls. Newlines are not among them, since the
  // tool's own output has those.
  const auto rawControls = [](const std::string& text) {
    for (const char* control : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae"}) {
      if (text.find(control) != std::string::npos) return true;
    }
    return false;
  };

  RunResult list = tool({"list"});
  ASSERT_EQ(list.exitCode, 0) << show(list);
  EXPECT_FALSE(rawControls(list.out)) << list.out;
  EXPECT_NE(list.out.find("test.tool.IEvil" + escaped + "]"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(shownName + "  [test.tool.IEvil"), std::string::npos) << list.out;

  RunResult names = tool({"dump", "-l"});
  EXPECT_FALSE(rawControls(names.out)) << names.out;
  EXPECT_NE(names.out.find(shownName + "\n"), std::string::npos) << names.out;

  RunResult check = tool({"check", name});
  ASSERT_EQ(check.exitCode, 0) << show(check);
  EXPECT_FALSE(rawControls(check.out)) << check.out;
  EXPECT_NE(check.out.find("interface test.tool.IEvil" + escaped), std::string::npos) << check.out;

  // A String in the reply (the probe echoes what it is sent). The reading takes words with C0
  // controls for numbers, not text; C1 and bidirectional controls it reads, and escapes.
  const std::string c1AndBidi = evil.substr(evil.find(" csi"));
  // The text from " csi" on leaves out the title sequence with its ESC and BEL. The escaped string
  // is cut at the same words, so both describe the same text.
  RunResult call = tool({"call", name, "1", "s16", c1AndBidi});
  ASSERT_EQ(call.exitCode, 0) << show(call);
  EXPECT_NE(call.out.find("string16 \"" + escaped.substr(escaped.find(" csi")) + "\""),
            std::string::npos)
      << call.out;
  // Checks the part from "reading:" on, where the reply is shown as decoded text.
  EXPECT_FALSE(rawControls(call.out.substr(call.out.find("reading:")))) << call.out;

  RunResult raw = tool({"--raw", "list"});
  EXPECT_NE(raw.out.find(descriptor + "]"), std::string::npos) << raw.out;

  RunResult json = tool({"--json", "list"});
  ASSERT_EQ(json.exitCode, 0) << show(json);
  // The JSON text itself must be free of the raw bytes, while the parsed values below must equal
  // the originals.
  EXPECT_FALSE(rawControls(json.out)) << json.out;
  bool found = false;
  const binder_text::Json listed = binder_text::Json::parse(json.out);
  for (const auto& item : listed.at("services")) {
    if (item.at("name") != name) continue;
    // Without this flag the test would pass when the service is missing from the list, as the
    // check inside the loop would never run.
    found = true;
    EXPECT_EQ(item.at("interface"), descriptor);
  }
  EXPECT_TRUE(found) << json.out;
}

// A service whose dump never ends: --json holds at most 4 MiB of it, says that it cut it there
// and exits, its memory bounded; without the cap it grew by about 650 MiB a second.
TEST_F(BinderToolTest, AnEndlessDumpIsCutAtTheBoundWithJson) {
  // 4 << 20 is 4194304, the number in the message below. The probe writes lines of 4096 bytes
  // until a write fails, so the tool has to stop reading on its own; 1024 such lines fill the
  // bound exactly.
  constexpr size_t kHeld = 4u << 20;
  RunResult r = tool({"--json", "dump", probeName(), "endless"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("the dump passed 4194304 bytes, the most --json holds"), std::string::npos)
      << r.err;
  // The cut output must still be complete JSON. The size is taken after parsing, where an escaped
  // newline counts as one byte again.
  const binder_text::Json json = binder_text::Json::parse(r.out);
  EXPECT_EQ(json.at("cut"), true);
  EXPECT_EQ(json.at("ok"), false);
  EXPECT_EQ(json.at("dump").get<std::string>().size(), kHeld);
  // The largest of the children this test has waited for, binder-tool among them.
  rusage usage{};
  // Linux gives ru_maxrss in KiB, so the limit of 128 * 1024 is 128 MiB. The value is a maximum
  // over the children waited for so far, so a large child of an earlier test in the same process
  // counts too.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  // 17 MiB measured in a plain build, 47 MiB under ASan, 80 MiB under TSan.
  EXPECT_LT(usage.ru_maxrss, 128 * 1024) << "KiB";
}

// A stopped service (SIGSTOP: its sockets accept, nothing answers) costs the listing its own
// deadline once: the other services are listed with their interfaces, the stopped one is
// marked, and the listing ends soon after the deadline instead of waiting for it.
TEST_F(BinderToolTest, ListMarksAStoppedServiceAndListsTheOthers) {
  const std::string second = securecamera_test::uniqueInstance("test.tool.IProbe/second");
  const std::string stopped = securecamera_test::uniqueInstance("test.tool.IProbe/stopped");
  ChildProcess secondProbe({PROBE_SERVICE_BINARY, second});
  ChildProcess stoppedProbe({PROBE_SERVICE_BINARY, stopped});
  ASSERT_TRUE(secondProbe.waitForLine("probe: serving")) << secondProbe.err();
  ASSERT_TRUE(stoppedProbe.waitForLine("probe: serving")) << stoppedProbe.err();
  // Comes after both probes report serving: a probe stopped before it registered would be absent
  // from the list instead of unanswered.
  stoppedProbe.signal(SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  RunResult text = tool({"--timeout", "1", "list"});
  const auto took = std::chrono::steady_clock::now() - start;
  // Has to run before SIGCONT as well, or the JSON listing would find the probe answering.
  RunResult json = tool({"--json", "--timeout", "1", "list"});
  // Resumed before the first assertion on the results, so a fatal failure there cannot return with
  // the probe still stopped.
  stoppedProbe.signal(SIGCONT);

  ASSERT_EQ(text.exitCode, 0) << show(text);
  // Not a speed figure: a listing that waited for the stopped service would not end at all.
  EXPECT_LT(took, std::chrono::seconds(10));
  for (const std::string& healthy : {probeName(), second}) {
    EXPECT_NE(text.out.find(healthy + "  [" + probe_test::kProbeDescriptor + "]\n"),
              std::string::npos)
        << show(text);
  }
  EXPECT_NE(text.out.find(cameraName() + "  [" + kCameraDescriptor + "]\n"), std::string::npos)
      << show(text);
  EXPECT_NE(text.out.find(stopped + "  [?]  (no answer)\n"), std::string::npos) << show(text);

  ASSERT_EQ(json.exitCode, 0) << show(json);
  size_t answered = 0;
  const binder_text::Json listed = binder_text::Json::parse(json.out);
  for (const auto& item : listed.at("services")) {
    if (item.at("name") == stopped) {
      EXPECT_EQ(item.at("answered"), false) << json.out;
      EXPECT_TRUE(item.at("interface").is_null()) << json.out;
    } else {
      // An answering service has no "answered" key at all; the key appears, as false, just for the
      // one that stayed silent.
      EXPECT_FALSE(item.contains("answered")) << json.out;
      EXPECT_TRUE(item.at("interface").is_string()) << json.out;
      ++answered;
    }
  }
  // An exact count, unlike the searches in the other listing tests: another service in the
  // registry, such as one left running by an earlier test, would raise it.
  EXPECT_EQ(answered, 3u) << json.out;  // the camera and two probes
}

// A manifest fragment declares the running camera and an instance nobody serves: the listing
// shows the running one as before, once, and the other as declared and not running.
TEST_F(BinderToolTest, ListShowsDeclaredInstancesThatAreNotRunning) {
  binder_test::TempDir manifests("binder-tool-vintf");
  const std::string idle = securecamera_test::uniqueInstance("idle");
  // The temporary stream closes the file at the end of the statement, before the tool reads it.
  // Package name and fqname together give the full service name, so the first entry must use the
  // running camera's instance to match it.
  std::ofstream(manifests.path() + "/securecamera.xml")
      << "<manifest version=\"1.0\" type=\"device\">\n"
         "  <hal format=\"aidl\">\n"
         "    <name>vendor.zorva.hardware.securecamera</name>\n"
         "    <version>1</version>\n"
         "    <fqname>ISecureCamera/"
      << camera_->instance()
      << "</fqname>\n"
         "    <fqname>ISecureCamera/"
      << idle
      << "</fqname>\n"
         "  </hal>\n"
         "</manifest>\n";
  // The tool inherits this variable from the test process. It is removed right after the two runs
  // and before the assertions, so that a failure does not leave the manifest in force for later
  // tests.
  ASSERT_EQ(setenv("BINDER_VINTF_DIR", manifests.path().c_str(), 1), 0);
  RunResult text = tool({"list"});
  RunResult json = tool({"--json", "list"});
  unsetenv("BINDER_VINTF_DIR");

  ASSERT_EQ(text.exitCode, 0) << show(text);
  const std::string idleName = std::string(kCameraDescriptor) + "/" + idle;
  // With no process behind the entry, a dash takes the place of the pid in its column.
  EXPECT_NE(text.out.find("      -  " + idleName + "  [" + kCameraDescriptor +
                          "]  (declared, not running)\n"),
            std::string::npos)
      << show(text);
  const size_t running = text.out.find(cameraName() + "  [" + kCameraDescriptor + "]\n");
  EXPECT_NE(running, std::string::npos) << show(text);
  // Searches on from just past the first hit, and without the line end, so a second entry for the
  // camera is found whatever note follows it.
  EXPECT_EQ(text.out.find(cameraName() + "  [", running + 1), std::string::npos) << show(text);

  ASSERT_EQ(json.exitCode, 0) << show(json);
  const binder_text::Json listed = binder_text::Json::parse(json.out);
  size_t idleItems = 0;
  for (const auto& item : listed.at("services")) {
    if (item.at("name") == idleName) {
      ++idleItems;
      EXPECT_EQ(item.at("running"), false) << json.out;
      EXPECT_EQ(item.at("declared"), true) << json.out;
      EXPECT_TRUE(item.at("pid").is_null()) << json.out;
      // Nobody runs to be asked for the interface, so this value has to come from the declaration.
      EXPECT_EQ(item.at("interface"), kCameraDescriptor) << json.out;
    } else if (item.at("name") == cameraName()) {
      EXPECT_FALSE(item.contains("running")) << json.out;
    }
  }
  EXPECT_EQ(idleItems, 1u) << json.out;
}

}  // namespace
