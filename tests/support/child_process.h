// A program run as a child process of a test (a service, a client, a helper): started with fork
// and exec, its standard output read through a pipe (line by line, or searched for a text; all
// of it is kept), its standard error either the test's or collected through a second pipe,
// stopped with a signal and reaped.
//
// Ownership: a ChildProcess owns the child; destroying it SIGKILLs a child that still runs and
// reaps it, so no test leaves a process behind. Threads: one thread uses an object at a time,
// except kill() and pid(), which any thread may call.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace binder_test {

// Where a child's standard error goes.
enum class ChildStderr {
  kInherit,  // the test's own
  kCollect,  // collected into err()
};

class ChildProcess {
 public:
  // Runs argv[0] with `argv` and this process's environment plus `env` ("NAME=value" entries,
  // replacing variables of the same name). Null if fork, exec or a pipe fails.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env = {},
                                             ChildStderr stderrTo = ChildStderr::kInherit);
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of the child's output, without its newline. False at end of output or when
  // `limit` passes first (a bound against hanging the test, not a measurement).
  bool readLine(std::string* line, std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Reads lines until one starts with `prefix` and returns it in `line`; false as readLine.
  bool waitForLine(const std::string& prefix, std::string* line,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Reads output until all of it so far contains `text` anywhere; false as readLine.
  bool waitForText(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));

  // True once the child's standard output has ended (it exited or closed it).
  bool outputEnded() const { return output_ < 0; }

  void kill(int signal);

  // Waits for the child to end and returns its wait status (as waitpid reports it). With
  // collected standard error, reads both outputs to their end first.
  int wait();
  // True once wait() has reaped the child.
  bool reaped() const { return reaped_.load(); }

  // Everything read so far of the child's standard output, and of its standard error when
  // collected.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  ChildProcess(pid_t pid, int output, int errors) : pid_(pid), output_(output), errors_(errors) {}

  // Reads what the child wrote, waiting up to `limit` for more standard output. False once the
  // standard output has ended or the limit passed.
  bool pump(std::chrono::milliseconds limit);
  // One read of the collected standard error (blocking); closes it at its end.
  void readErrors();

  pid_t pid_;
  int output_;
  int errors_;  // -1 when standard error is not collected, or has ended
  std::string out_;
  size_t lineStart_ = 0;  // where the next readLine begins in out_
  std::string err_;
  std::atomic<bool> reaped_{false};
  int status_ = 0;
};

// Describes a wait status for test messages: "exit 0", "signal 9", ...
std::string describeWaitStatus(int status);

// The exit code of a wait status, or -1 if the process did not exit normally.
int exitCode(int status);

// Runs `argv` (with `env` as for ChildProcess::start) to its end; its wait status, or -1 if it
// could not start. Its standard output is read and dropped.
int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace binder_test
