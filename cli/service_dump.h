// A service's dump (AIBinder_dump) as text: the service writes into a memory file, which is read
// back once the call returns.
#pragma once

#include <android/binder_status.h>

#include <string>
#include <vector>

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

namespace securecamera_cli {

// The text `camera` dumps for `args`; `*status` is the dump's status (STATUS_NO_MEMORY when no
// memory file could be made). Empty unless the status is STATUS_OK.
std::string captureDump(aidl::vendor::zorva::hardware::securecamera::ISecureCamera& camera,
                        const std::vector<std::string>& args, binder_status_t* status);

}  // namespace securecamera_cli
