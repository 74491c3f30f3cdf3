// Names of the camera service's result codes, for messages people and scripts read
// ("WRONG_STATE (-1): not allowed in the camera's current state"). Threads: any.
#pragma once

#include <cstdint>
#include <string>

namespace securecamera_cli {

// "WRONG_STATE"; "RESULT_<n>" for a code the service does not define.
std::string resultName(int32_t result);
// "WRONG_STATE (-1): not allowed in the camera's current state"
std::string describeResult(int32_t result);

}  // namespace securecamera_cli
