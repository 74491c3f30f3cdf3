// The echo service (binder_test_echo_service) in a process of its own, started for one instance
// name in the environment of the case (its transport, its service directory) and SIGKILLed when
// the case is done with it.
//
// Threads: the test's main thread; pid() from any thread.
#pragma once

#include <android/binder_auto_utils.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace binder_test {

// The path of the echo service program of this build.
const char* echoServiceProgram();

class EchoProcess {
 public:
  explicit EchoProcess(std::string instance);
  ~EchoProcess();
  EchoProcess(const EchoProcess&) = delete;
  EchoProcess& operator=(const EchoProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& instance() const { return instance_; }

  // The service's binder once it is published (AServiceManager_getService, which waits a
  // while); null if it did not appear.
  ndk::SpAIBinder binder() const;

  // SIGKILL, and reap the process.
  void kill();
  // Waits until the process has ended on its own (after kExit).
  void reap();

 private:
  std::string instance_;
  pid_t pid_ = -1;
};

// Runs the echo service program with `args` to its end; its exit code, or -1.
int runEchoProgram(const std::vector<std::string>& args);

}  // namespace binder_test
