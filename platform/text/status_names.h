// Names of binder statuses and exceptions, for messages people and scripts read
// ("STATUS_DEAD_OBJECT (-32): ..."): the NDK's constants by name, with what each means, the same
// whichever binder library the tools run on. Threads: any.
#pragma once

#include <android/binder_auto_utils.h>

#include <cstdint>
#include <string>

namespace binder_text {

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

}  // namespace binder_text
