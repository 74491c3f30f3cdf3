// The command line of binder-tool, on CLI11: global options, the command and its own leading
// options, then its arguments as they are.
//
//   binder-tool [--json] [--raw] [--timeout SECONDS] COMMAND [COMMAND OPTIONS] [ARGUMENTS]
//
// Global options may also follow the command word, before its arguments; the first argument
// (or "--") ends the options, so typed values such as "-1" reach `call` untouched.
// Threads: pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace binder_tool {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;     // not registered, the call failed, the service answered an error
constexpr int kExitUsage = 2;      // bad command line or typed argument
constexpr int kExitTimeout = 3;    // --timeout passed without an answer
constexpr int kExitException = 4;  // call: the reply's status header carries an exception

struct ToolInvocation {
  bool json = false;
  bool raw = false;  // show what services send as it came, control characters included
  bool help = false;
  bool version = false;
  bool completionWords = false;  // the words of the command line, for shell completion
  uint32_t timeoutMs = 0;        // 0: wait as long as the service takes
  std::string command;           // list, check, call, dump, shell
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

// The --help text (the source of the manual page too), made from the options the parser knows.
std::string toolHelp();

// Every command and option the parser knows, for shell completion: a line "commands" with the
// command words, then a line per scope ("global", then each command) with its options, each
// that takes a value ending in '='.
std::string toolCompletionWords();

}  // namespace binder_tool
