// The command line of securecamera-cli on CLI11: global options, subcommands, their options and
// --help, all made from the tables below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace securecamera_cli {

struct OptionInfo {
  const char* name;       // "--frames", or "-h,--help" with a short name
  const char* valueName;  // "N"; null for a flag
  const char* help;
};

struct CommandInfo {
  const char* name;
  const char* arguments;  // positional part of the usage line, "" for none
  const char* summary;
  std::vector<OptionInfo> options;
  const char* details;  // more text for --help, "" for none
};

const std::vector<CommandInfo>& commandTable();
const CommandInfo* findCommand(const std::string& name);

struct Invocation {
  // Global options, accepted before or after the subcommand.
  std::string instance = "default";
  bool json = false;
  bool wait = false;
  bool verify = true;  // check frames against the reference test pattern (--no-verify: not)
  bool help = false;
  bool version = false;
  bool completionWords = false;

  const CommandInfo* command = nullptr;
  std::map<std::string, std::string> values;  // option name -> value
  std::set<std::string> flags;
  std::vector<std::string> positional;

  bool has(const std::string& option) const {
    return values.count(option) != 0 || flags.count(option) != 0;
  }
  std::optional<std::string> value(const std::string& option) const;
};

// Parses argv; false with a message in `*error` for bad usage.
bool parseInvocation(int argc, char** argv, Invocation* out, std::string* error);

// Parses an integer option (decimal or 0x hex) within [min, max]; `fallback` when it is absent.
// False with a message in `*error` when it is malformed or out of range.
bool intOption(const Invocation& inv, const std::string& option, int64_t min, int64_t max,
               int64_t fallback, int64_t* out, std::string* error);

// "WxH" with both sides from 1 to 4096.
bool parseSize(const std::string& text, uint32_t* width, uint32_t* height);

std::string mainHelp();
std::string commandHelp(const CommandInfo& info);

// Every command and option the parser knows, for shell completion: a line "commands" with the
// command words, then a line per scope ("global", then each command) with its options, each
// that takes a value ending in '='.
std::string completionWords();

}  // namespace securecamera_cli
