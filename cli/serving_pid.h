// Which process serves the camera, as the service says in its dump (a line "  pid: N"). A
// service that does not say is served by an unknown pid.
#pragma once

#include <sys/types.h>

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

namespace securecamera_cli {

// The pid the service's dump names, or -1 if the dump fails or names none.
pid_t servingPid(aidl::vendor::zorva::hardware::securecamera::ISecureCamera& camera);

}  // namespace securecamera_cli
