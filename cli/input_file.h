// Reading a file named on the command line (send --file, a session script) without trusting it:
// only a regular file, at most the operation's limit, every read error reported.
//
// Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace securecamera_cli {

enum class InputFileResult {
  kOk,
  kTooLarge,  // more than `limit` bytes: a usage error
  kFailed,    // missing, not a regular file, unreadable: a local error
};

// Reads the whole regular file at `path` into `*out`, at most `limit` bytes. A directory, a
// device, a pipe or a socket is refused before anything is read (a FIFO is not waited for); a
// file that grows past `limit` while it is read is refused too. Otherwise `*error` says what
// is wrong, naming `path`.
InputFileResult readInputFile(const std::string& path, size_t limit, std::vector<uint8_t>* out,
                              std::string* error);

}  // namespace securecamera_cli
