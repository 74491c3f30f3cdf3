// Instance names of the secure camera service: the NAME of
// vendor.zorva.hardware.securecamera.ISecureCamera/NAME that securecamera-service registers and
// securecamera-cli looks up. Both sides check a name with the same rule, so a name the service
// would refuse is a usage error in the tool too.
#pragma once

#include <cstddef>
#include <string>

namespace securecamera {

// 1 to kMaxInstanceNameBytes letters, digits, '.', '_' and '-'; not "." or "..".
constexpr size_t kMaxInstanceNameBytes = 64;

// Empty when `name` follows the rule, else what is wrong with it, in words (a long name is not
// repeated in full).
std::string instanceNameProblem(const std::string& name);

}  // namespace securecamera
