// Shell commands sent to a binder (the SHELL_COMMAND transaction).
//
// Ownership: the descriptors and arguments handed to the callback belong to the platform for the
// duration of the call; do not close them. Threads: set the handler before the class makes binders.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

// Runs a shell command on a local binder with the caller's stdin/stdout/stderr descriptors.
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc);

__attribute__((visibility("default"))) void AIBinder_Class_setHandleShellCommand(
    AIBinder_Class* clazz, AIBinder_handleShellCommand handleShellCommand);

#ifdef __cplusplus
}  // extern "C"
#endif
