// The commands of binder-tool: each looks up what it needs through the NDK (and the
// platform-private entry points for listing, descriptors, raw requests and shell commands),
// prints text or one JSON object on stdout, messages on stderr, and returns the exit status.
//
// Threads: called once, from main.
#pragma once

#include "command_line.h"

namespace binder_tool {

int runCommand(const ToolInvocation& inv);

}  // namespace binder_tool
