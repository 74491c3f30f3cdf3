// The subcommands of securecamera-cli. Each connects to the service, runs its calls, reports
// them on `out` and returns the tool's exit code (output.h).
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

#include <memory>
#include <string>

#include "arguments.h"
#include "output.h"

namespace securecamera_cli {

int runCommand(const Invocation& inv, Output& out);

// From now on Ctrl-C (or SIGTERM) ends the waits of this process cleanly (a command waiting for
// frames closes its session and exits as it would have) instead of killing it; a second one
// kills it. A command calls it before its wait, a session script before its first command.
void catchInterrupt();
// True once Ctrl-C (or SIGTERM) was caught; a session script then stops after that command.
bool interrupted();

int runInfo(const Invocation& inv, Output& out);
int runInitHal(const Invocation& inv, Output& out);
int runStart(const Invocation& inv, Output& out);
int runInitTa(const Invocation& inv, Output& out);
int runSend(const Invocation& inv, Output& out);
int runGet(const Invocation& inv, Output& out);
int runEnd(const Invocation& inv, Output& out);
int runDump(const Invocation& inv, Output& out);
int runDemo(const Invocation& inv, Output& out);

}  // namespace securecamera_cli
