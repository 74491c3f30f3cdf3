#include "echo_process.h"

#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <signal.h>

namespace binder_test {

const char* echoServiceProgram() {
  return BINDER_TEST_ECHO_SERVICE;
}

EchoProcess::EchoProcess(std::string instance)
    : instance_(std::move(instance)),
      child_(ChildProcess::start({echoServiceProgram(), instance_})) {
  EXPECT_NE(child_, nullptr) << "cannot start " << echoServiceProgram();
}

EchoProcess::~EchoProcess() {
  kill();
}

ndk::SpAIBinder EchoProcess::binder() const {
  return ndk::SpAIBinder(AServiceManager_getService(instance_.c_str()));
}

void EchoProcess::kill() {
  if (child_ != nullptr) child_->kill(SIGKILL);
  reap();
}

void EchoProcess::reap() {
  if (child_ == nullptr) return;
  child_->wait();
  child_.reset();
}

int runEchoProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {echoServiceProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return exitCode(runToEnd(argv));
}

}  // namespace binder_test
