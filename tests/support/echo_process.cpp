/*
 * Spawns the echo service, finds its binder by instance name and ends the process with SIGKILL, or
 * waits for it to end by itself. pid_ holds a child not yet reaped and is -1 otherwise, which
 * makes kill and reap return at once, so the destructor can call kill in either state.
 */
#include "echo_process.h"

#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "child_process.h"

extern char** environ;

namespace binder_test {

const char* echoServiceProgram() {
  return BINDER_TEST_ECHO_SERVICE;
}

EchoProcess::EchoProcess(std::string instance) : instance_(std::move(instance)) {
  const char* program = echoServiceProgram();
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(instance_.c_str()), nullptr};
  int result = posix_spawn(&pid_, program, nullptr, nullptr, argv, environ);
  EXPECT_EQ(0, result) << "cannot start " << program;
  // posix_spawn leaves the pid unspecified on failure.
  if (result != 0) pid_ = -1;
}

EchoProcess::~EchoProcess() {
  kill();
}

ndk::SpAIBinder EchoProcess::binder() const {
  return ndk::SpAIBinder(AServiceManager_getService(instance_.c_str()));
}

void EchoProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

void EchoProcess::reap() {
  if (pid_ <= 0) return;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Forgotten, as the system may give the number to another process.
  pid_ = -1;
}

int runEchoProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {echoServiceProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return exitCode(runToEnd(argv));
}

}  // namespace binder_test
