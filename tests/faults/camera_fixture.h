// Starting the test camera service and reaching it, for the fault, soak and access tests.
//
// Every test process uses one private service directory (made on first use and named in
// BINDER_SERVICE_DIR for the process and its children) and gives each service an instance name
// of its own, so tests never see each other's services.
//
// Threads: the test's main thread.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "service_dir.h"

namespace sc_test {

// The paths of the helper programs, built next to the tests.
const char* testServiceProgram();
const char* testClientProgram();

ServiceDir& sharedServiceDir();

// A new instance name, unique in this process.
std::string uniqueInstance(const std::string& stem);

// Starts test_camera_service for `instance` with `extraArgs` and waits for its "ready" line.
// Null (with a gtest failure recorded) if it does not come up.
std::unique_ptr<ChildProcess> startService(const std::string& instance,
                                           const std::vector<std::string>& extraArgs = {},
                                           const std::vector<std::string>& env = {});

// Stops a service started by startService with SIGTERM and describes how it ended: "exit 0",
// or "exit 23" when LeakSanitizer found leaks in it.
std::string stopService(ChildProcess& service);

// Runs test_camera_client with `args` (the scenario first) in the shared service directory.
std::unique_ptr<ChildProcess> startClient(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {});

// This process's proxy of `instance`, or null.
std::shared_ptr<aidl::vendor::zorva::hardware::securecamera::ISecureCamera> connectCamera(
    const std::string& instance);

// The status code a call ended with: 0 for OK, the transaction error otherwise (exceptions and
// service-specific errors give EX_TRANSACTION_FAILED's "unknown" marker, INT32_MIN).
int32_t statusCode(const ndk::ScopedAStatus& status);

}  // namespace sc_test
