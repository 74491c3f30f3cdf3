#include "camera_fixture.h"

#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <climits>

namespace sc_test {

using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

const char* testServiceProgram() {
  return TEST_CAMERA_SERVICE;
}
const char* testClientProgram() {
  return TEST_CAMERA_CLIENT;
}

ServiceDir& sharedServiceDir() {
  static ServiceDir dir;
  return dir;
}

std::string uniqueInstance(const std::string& stem) {
  static std::atomic<int> next{0};
  return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(next.fetch_add(1));
}

std::unique_ptr<ChildProcess> startService(const std::string& instance,
                                           const std::vector<std::string>& extraArgs,
                                           const std::vector<std::string>& env) {
  std::vector<std::string> argv = {testServiceProgram(), instance};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::vector<std::string> environment = {sharedServiceDir().environment()};
  environment.insert(environment.end(), env.begin(), env.end());
  std::unique_ptr<ChildProcess> service = ChildProcess::start(argv, environment);
  if (service == nullptr) {
    ADD_FAILURE() << "cannot start " << testServiceProgram();
    return nullptr;
  }
  std::string line;
  if (!service->waitForLine("ready", &line)) {
    ADD_FAILURE() << "service " << instance << " did not come up ("
                  << describeWaitStatus(service->wait()) << ")";
    return nullptr;
  }
  return service;
}

std::string stopService(ChildProcess& service) {
  service.kill(SIGTERM);
  return describeWaitStatus(service.wait());
}

std::unique_ptr<ChildProcess> startClient(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env) {
  std::vector<std::string> argv = {testClientProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = {sharedServiceDir().environment()};
  environment.insert(environment.end(), env.begin(), env.end());
  return ChildProcess::start(argv, environment);
}

std::shared_ptr<ISecureCamera> connectCamera(const std::string& instance) {
  sharedServiceDir();
  ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
  return ISecureCamera::fromBinder(binder);
}

int32_t statusCode(const ndk::ScopedAStatus& status) {
  if (status.isOk()) return 0;
  if (status.getExceptionCode() == EX_TRANSACTION_FAILED) return status.getStatus();
  return INT32_MIN;
}

}  // namespace sc_test
