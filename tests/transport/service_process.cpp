// Starting and killing the test service process.
#include "service_process.h"

#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Spawns the service binary with the instance name as its one argument and this process's
// environment, then finds or kills it. A pid_ of -1 means no child, so kill() returns at once
// after a failed start or an earlier kill().
extern char** environ;

namespace transport_test {

ServiceProcess::ServiceProcess(std::string instance) : instance_(std::move(instance)) {
  const char* program = TRANSPORT_TEST_SERVICE;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(instance_.c_str()), nullptr};
  int result = posix_spawn(&pid_, program, nullptr, nullptr, argv, environ);
  EXPECT_EQ(0, result) << "cannot start " << program;
  if (result != 0) pid_ = -1;
}

ServiceProcess::~ServiceProcess() {
  kill();
}

ndk::SpAIBinder ServiceProcess::binder() const {
  return ndk::SpAIBinder(AServiceManager_getService(instance_.c_str()));
}

void ServiceProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // A signal may interrupt the wait; giving up there would leave a zombie.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace transport_test
