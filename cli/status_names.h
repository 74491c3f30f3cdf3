// Names of binder statuses, exceptions and the service's result codes, for messages people and
// scripts read ("STATUS_DEAD_OBJECT (-32): ...").
#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <string>

namespace securecamera_cli {

// "STATUS_DEAD_OBJECT"; "STATUS_<n>" for a code without a name.
std::string statusName(binder_status_t status);
// "EX_ILLEGAL_STATE"; "EX_<n>" for a code without a name.
std::string exceptionName(binder_exception_t exception);

// The one name of a call's status: "OK", a STATUS_ name for a transaction failure, else the
// exception's EX_ name.
std::string statusLabel(const ndk::ScopedAStatus& status);
// Its number: the binder status for a transaction failure, else the exception code.
int32_t statusNumber(const ndk::ScopedAStatus& status);
// "STATUS_DEAD_OBJECT (-32): the service died or dropped the connection"
std::string describeStatus(const ndk::ScopedAStatus& status);

// "WRONG_STATE"; "RESULT_<n>" for a code the service does not define.
std::string resultName(int32_t result);
// "WRONG_STATE (-1): not allowed in the camera's current state"
std::string describeResult(int32_t result);

}  // namespace securecamera_cli
