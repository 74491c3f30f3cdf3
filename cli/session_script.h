// `securecamera-cli session [FILE]`: runs the commands of a script (a file, or standard input
// line by line as it comes) one after another in this one process. The service keeps a session
// per client process, so commands that need one (init-ta --keep-open, then send --command store,
// get --command stored, send --command close-session) work together here, where separate runs
// of the tool could never share one.
//
// Single-threaded: runs on the tool's main thread.
#pragma once

#include <cstddef>

#include "arguments.h"
#include "output.h"

namespace securecamera_cli {

// The largest script file, and the longest line (--hex data of a whole SendData fits).
constexpr size_t kMaxScriptBytes = 4u << 20;

// Runs the script named by the invocation's argument ("-" or none: standard input). Each line is
// one command with its options, as after `securecamera-cli` on a command line (global options
// of the session apply unless the line gives its own); blank lines and '#' comments are skipped.
// Stops at the first command that fails and returns its exit code; kExitOk when all passed.
int runSession(const Invocation& inv, Output& out);

}  // namespace securecamera_cli
