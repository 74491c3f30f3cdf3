// Starting the test camera service (tests/support) and the test camera client, for the fault,
// soak and access tests.
//
// The fault suites are parameterised by transport (transport_param.h): each case enters its
// transport, which over sockets gives it a service directory of its own. The soak and access
// tests share one private service directory per test process instead (sharedServiceDir(),
// exported as BINDER_SERVICE_DIR on first use). Every service gets an instance name of its own,
// so tests never see each other's services.
//
// Threads: the test's main thread.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

#include <memory>
#include <string>
#include <vector>

#include "camera_process.h"
#include "service_dir.h"
#include "transport_param.h"

namespace sc_test {

using binder_test::connectCamera;
using binder_test::statusCode;

// The paths of the helper programs.
inline const char* testServiceProgram() {
  return binder_test::cameraServiceProgram();
}
const char* testClientProgram();

ServiceDir& sharedServiceDir();

// A new instance name, unique on the machine: "<stem>-<pid>-<n>" (a name the socket transport
// keeps as its file name).
std::string uniqueInstance(const std::string& stem);

// Starts the camera service for `instance` in this process's environment and waits for its
// "ready" line. Null (with a gtest failure recorded) if it does not come up.
inline std::unique_ptr<ChildProcess> startService(const std::string& instance,
                                                  const std::vector<std::string>& extraArgs = {},
                                                  const std::vector<std::string>& env = {}) {
  return binder_test::startCameraService(instance, extraArgs, env);
}

inline std::string stopService(ChildProcess& service) {
  return binder_test::stopCameraService(service);
}

// Runs test_camera_client with `args` (the scenario first) in this process's environment.
std::unique_ptr<ChildProcess> startClient(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {});

// The fixture of a fault suite with parameter `Param` (Transport or std::tuple<Transport, T>).
template <typename Param>
class FaultTest : public binder_test::CrossProcessTest,
                  public ::testing::WithParamInterface<Param> {
 protected:
  void SetUp() override { enter(binder_test::transportOf(this->GetParam())); }
};

}  // namespace sc_test
