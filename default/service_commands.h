// What a person can ask the reference service outside its interface: the dump (with arguments)
// and the shell command (binder-tool dump/shell, securecamera-cli dump).
//
//   dump                the state, the stream and the sessions
//   dump --help         the dump's arguments
//   shell help          the shell commands
//   shell status        the same text as the dump
//
// Threads: any binder thread. The descriptors are not taken.
#pragma once

#include <android/binder_status.h>

#include <cstdint>
#include <string>

namespace securecamera {

class SecureCameraService;

// Writes all of `text` to `fd`; false on a write error.
bool writeAll(int fd, const std::string& text);

binder_status_t runDump(SecureCameraService& service, int fd, const char** args, uint32_t count);

// STATUS_OK, or STATUS_BAD_VALUE for an unknown or missing command (said on `err`).
binder_status_t runShellCommand(SecureCameraService& service, int in, int out, int err,
                                const char** argv, uint32_t argc);

}  // namespace securecamera
