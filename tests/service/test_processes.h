// Real processes for the tests: the service program, the tool and helper clients, each started
// with the test binary's private service directory.
//
// The directory is made once per test binary (tests/support's TempDir) and exported as
// BINDER_SERVICE_DIR before the test process makes its own first binder call, so every process of
// one test binary meets in it and no two test binaries meet. Not thread-safe: call from the test's
// main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "process_counts.h"

namespace securecamera_test {

// The private service directory of this test binary (made and exported on first use).
const std::string& serviceDirectory();

// Where a failed lookup of the tools says it searched, as the platform words it: "in the registry
// <serviceDirectory()> (BINDER_SERVICE_DIR)" over sockets, "at the service manager of <device>"
// over the driver (BINDER_DEVICE).
std::string registrySearched();

// A name no other test of this binary uses: "<prefix>-<pid>-<n>".
std::string uniqueInstance(const std::string& prefix);

// A child process with its stdout and stderr collected (tests/support's ChildProcess).
class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the path) with the service directory exported; extra environment
  // entries are "NAME=value" and replace variables of the same name.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& env = {});
  ~ChildProcess() = default;  // kills it if still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return child_ != nullptr; }
  pid_t pid() const { return child_ != nullptr ? child_->pid() : -1; }

  // Reads stdout until a line containing `text` arrives; false at end of output or after
  // `limit` (a safety net against hangs, not a timing requirement).
  bool waitForLine(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return child_ != nullptr && child_->waitForText(text, limit);
  }

  void signal(int sig) {
    if (child_ != nullptr) child_->kill(sig);
  }
  // Waits for the process to end and returns its wait status; collects the rest of its output.
  int wait() { return child_ != nullptr ? child_->wait() : -1; }
  // Exit code if it exited normally, else -1 (see wait()).
  static int exitCode(int status) { return binder_test::exitCode(status); }

  const std::string& out() const { return child_ != nullptr ? child_->out() : none_; }
  const std::string& err() const { return child_ != nullptr ? child_->err() : none_; }

 private:
  std::unique_ptr<binder_test::ChildProcess> child_;
  std::string none_;
};

struct RunResult {
  int exitCode = -1;  // -1 if it did not exit normally
  std::string ended;  // how it ended: "exit N", "signal N (name)"
  std::string out;
  std::string err;
};

// Runs a program to its end.
RunResult runProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& env = {});

// Runs the service program for one instance and stops it (SIGTERM) when destroyed.
class ServiceProcess {
 public:
  // `binary` defaults to the service program of this build.
  explicit ServiceProcess(const std::string& instance, const std::vector<std::string>& args = {},
                          const std::string& binary = "");
  ~ServiceProcess();

  // True once the service printed that it serves its instance.
  bool ready() const { return ready_; }
  const std::string& instance() const { return instance_; }
  ChildProcess& process() { return process_; }
  // Sends `sig` and returns the exit code (-1 if it did not exit normally).
  int stop(int sig);

 private:
  std::string instance_;
  ChildProcess process_;
  bool ready_ = false;
  bool stopped_ = false;
};

// Polls `condition` until it holds or `limit` passes (a safety net against hangs, not a timing
// requirement); returns its last value.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return binder_test::eventually(condition, limit);
}

}  // namespace securecamera_test
