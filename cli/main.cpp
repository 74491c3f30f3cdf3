// securecamera-cli: a command-line client of the secure camera service.
#include <cstdio>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "output.h"

int main(int argc, char** argv) {
  using namespace securecamera_cli;
  Invocation inv;
  std::string error;
  if (!parseInvocation(argc, argv, &inv, &error)) {
    std::fprintf(stderr, "securecamera-cli: %s\n(securecamera-cli --help for usage)\n",
                 error.c_str());
    return kExitUsage;
  }
  if (inv.version) {
    std::printf("securecamera-cli %s\n", SC_VERSION);
    return kExitOk;
  }
  if (inv.completionWords) {
    std::fputs(completionWords().c_str(), stdout);
    return kExitOk;
  }
  if (inv.help) {
    std::fputs((inv.command != nullptr ? commandHelp(*inv.command) : mainHelp()).c_str(), stdout);
    return kExitOk;
  }
  if (inv.command == nullptr) {
    std::fputs(mainHelp().c_str(), stderr);
    return kExitUsage;
  }
  // Lines reach a pipe as they are made, in order with the errors on stderr.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Output out(inv.json, inv.command->name);
  return out.finish(runCommand(inv, out));
}
