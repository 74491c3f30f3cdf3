// Finding the secure camera service and turning its binder into an ISecureCamera.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

#include <memory>
#include <string>

#include "arguments.h"
#include "output.h"

namespace securecamera_cli {

using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

// "vendor.zorva.hardware.securecamera.ISecureCamera/<instance>".
std::string serviceNameFor(const std::string& instance);

// Looks the service up (waiting a few seconds with --wait). kExitOk with `*camera` set, or
// kExitNoService / kExitBinderError after reporting the problem on `out`.
int connectCamera(const Invocation& inv, Output& out, std::shared_ptr<ISecureCamera>* camera);

}  // namespace securecamera_cli
