// The test camera service (binder_test_camera_service, camera_script.h) in a process of its own,
// started in the environment of the case (its transport, its service directory), and this
// process's proxy of it.
//
// Threads: the test's main thread.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace binder_test {

// The path of the camera service program of this build.
const char* cameraServiceProgram();

// Starts the camera service for `instance` with `extraArgs` (and `env` as for ChildProcess) and
// waits for its "ready" line. Null (with a gtest failure recorded) if it does not come up.
std::unique_ptr<ChildProcess> startCameraService(const std::string& instance,
                                                 const std::vector<std::string>& extraArgs = {},
                                                 const std::vector<std::string>& env = {});

// Stops a camera service with SIGTERM and describes how it ended: "exit 0", or "exit 23" when
// LeakSanitizer found leaks in it.
std::string stopCameraService(ChildProcess& service);

// This process's proxy of `instance`, or null.
std::shared_ptr<aidl::vendor::zorva::hardware::securecamera::ISecureCamera> connectCamera(
    const std::string& instance);

// The status code a call ended with: 0 for OK, the transaction error otherwise (exceptions and
// service-specific errors give EX_TRANSACTION_FAILED's "unknown" marker, INT32_MIN).
int32_t statusCode(const ndk::ScopedAStatus& status);

}  // namespace binder_test
