/*
 * Runs the camera service as a child process and reaches it by instance name. startCameraService
 * hands the process over only after its "ready" line, which the service prints once it has
 * registered, so connectCamera can look the name up afterwards without waiting.
 */
#include "camera_process.h"

#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <climits>

namespace binder_test {

using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

const char* cameraServiceProgram() {
  return BINDER_TEST_CAMERA_SERVICE;
}

std::unique_ptr<ChildProcess> startCameraService(const std::string& instance,
                                                 const std::vector<std::string>& extraArgs,
                                                 const std::vector<std::string>& env) {
  std::vector<std::string> argv = {cameraServiceProgram(), instance};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::unique_ptr<ChildProcess> service = ChildProcess::start(argv, env);
  if (service == nullptr) {
    ADD_FAILURE() << "cannot start " << cameraServiceProgram();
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

std::string stopCameraService(ChildProcess& service) {
  service.kill(SIGTERM);
  return describeWaitStatus(service.wait());
}

std::shared_ptr<ISecureCamera> connectCamera(const std::string& instance) {
  // checkService asks once and does not wait for a late registration, so call this after
  // startCameraService has returned a process.
  ndk::SpAIBinder binder(AServiceManager_checkService(instance.c_str()));
  return ISecureCamera::fromBinder(binder);
}

int32_t statusCode(const ndk::ScopedAStatus& status) {
  if (status.isOk()) return 0;
  // Only this exception carries a transport status; a service-specific error 42 therefore gives
  // INT32_MIN, not 42.
  if (status.getExceptionCode() == EX_TRANSACTION_FAILED) return status.getStatus();
  return INT32_MIN;
}

}  // namespace binder_test
