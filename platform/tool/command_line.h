// The command line of binder-tool: global options, the command and its own leading options.
//
//   binder-tool [--json] [--timeout SECONDS] COMMAND [COMMAND OPTIONS] [ARGUMENTS]
//
// Global options may also follow the command word, before its arguments. Threads: pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace binder_tool {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // not registered, the call failed, the service answered an error
constexpr int kExitUsage = 2;    // bad command line or typed argument
constexpr int kExitTimeout = 3;  // --timeout passed without an answer

struct ToolInvocation {
  bool json = false;
  bool help = false;
  bool version = false;
  uint32_t timeoutMs = 0;  // 0: wait as long as the service takes
  std::string command;     // list, check, call, dump, shell
  // call
  bool oneway = false;
  bool clearBuf = false;
  bool noToken = false;
  uint32_t extraFlags = 0;
  // dump
  bool listOnly = false;
  std::vector<std::string> args;  // what follows the options
};

// False with a message for bad usage.
bool parseToolCommandLine(int argc, char** argv, ToolInvocation* out, std::string* error);

// The --help text (the source of the manual page too).
const char* toolHelp();

}  // namespace binder_tool
