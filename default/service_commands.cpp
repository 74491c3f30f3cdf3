/*
 * Answers the dump and shell requests with text written to the caller's descriptors. Both handlers
 * take their report from service.describe(), so the status command and a plain dump read alike,
 * and both send it through writeAll, whose failure becomes STATUS_UNKNOWN_ERROR.
 */
#include "service_commands.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "secure_camera_service.h"

namespace securecamera {
namespace {

constexpr const char* kDumpHelp =
    "dump arguments of securecamera-service:\n"
    "  (none)   the state, the stream and the sessions\n"
    "  --help   this text\n";

constexpr const char* kShellHelp =
    "shell commands of securecamera-service:\n"
    "  help     this text\n"
    "  status   the state, the stream and the sessions (as the dump)\n";

}  // namespace

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so each pass resumes at `done`: if 4 of 10 bytes went
    // out, the next asks for 6 from offset 4.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too; retrying it could loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

binder_status_t runDump(SecureCameraService& service, int fd, const char** args, uint32_t count) {
  if (fd < 0) return STATUS_BAD_VALUE;
  std::string text;
  // Unknown arguments add a note ahead of the report, but a later --help drops the notes and
  // prints the help alone.
  for (uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(args[i], "--help") == 0 || std::strcmp(args[i], "-h") == 0) {
      return writeAll(fd, kDumpHelp) ? STATUS_OK : STATUS_UNKNOWN_ERROR;
    }
    text += std::string("unknown dump argument \"") + args[i] + "\" (--help lists them)\n";
  }
  text += service.describe();
  return writeAll(fd, text) ? STATUS_OK : STATUS_UNKNOWN_ERROR;
}

binder_status_t runShellCommand(SecureCameraService& service, int /*in*/, int out, int err,
                                const char** argv, uint32_t argc) {
  // With argc 0, argv is not read.
  const std::string command = argc > 0 ? argv[0] : "";
  if (command == "help" && argc == 1)
    return writeAll(out, kShellHelp) ? STATUS_OK : STATUS_UNKNOWN_ERROR;
  if (command == "status" && argc == 1) {
    return writeAll(out, service.describe()) ? STATUS_OK : STATUS_UNKNOWN_ERROR;
  }
  writeAll(err, command.empty() ? std::string("no shell command given\n")
                                : "unknown shell command \"" + command + "\"\n");
  writeAll(err, kShellHelp);
  return STATUS_BAD_VALUE;
}

}  // namespace securecamera
