// binder-tool: lists, checks and calls the binder services of this platform (see --help).
#include <signal.h>

#include <cstdio>
#include <string>

#include "command_line.h"
#include "json_text.h"
#include "tool_commands.h"

int main(int argc, char** argv) {
  using namespace binder_tool;
  // A service that closes our pipe early must not kill the tool.
  signal(SIGPIPE, SIG_IGN);
  ToolInvocation inv;
  std::string error;
  if (!parseToolCommandLine(argc, argv, &inv, &error)) {
    std::fprintf(stderr, "binder-tool: %s\n(binder-tool --help for usage)\n", error.c_str());
    if (inv.json) {
      const binder_text::Json json = {{"ok", false}, {"error", error}};
      std::printf("%s\n", binder_text::jsonText(json).c_str());
    }
    return kExitUsage;
  }
  if (inv.version) {
    std::printf("binder-tool %s\n", SC_VERSION);
    return kExitOk;
  }
  if (inv.help) {
    std::fputs(toolHelp().c_str(), stdout);
    return kExitOk;
  }
  if (inv.completionWords) {
    std::fputs(toolCompletionWords().c_str(), stdout);
    return kExitOk;
  }
  return runCommand(inv);
}
