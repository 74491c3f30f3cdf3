#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "option_text.h"

using binder_text::completionLine;
using binder_text::helpRow;
using binder_text::optionName;
using binder_text::optionRow;
using binder_text::parseProblem;
using binder_text::takesValue;

namespace binder_tool {
namespace {

struct CommandInfo {
  const char* name;
  const char* arguments;  // after the options in the usage line
  const char* summary;    // wrapped at 51 columns, continued lines start with two spaces
};

constexpr CommandInfo kCommands[] = {
    {"list", "", "every registered instance: name, serving pid, interface"},
    {"check", "NAME", "whether NAME is registered and answers a ping"},
    {"call", "NAME CODE [TYPE VALUE]...",
     "sends transaction CODE (decimal, 0x hex or four characters\n"
     "such as _PNG) with typed arguments, and prints the reply's\n"
     "status, its status header, its bytes in hex and a\n"
     "best-effort reading. Codes 1 to 0xffffff carry the\n"
     "service's interface token first, unless --no-token"},
    {"dump", "NAME [ARGS]...", "the service's dump, with ARGS passed to it"},
    {"shell", "NAME [ARGS]...",
     "the service's shell command with this program's standard\n"
     "input, output and error"},
};

const char kFooter[] =
    "Argument types of call:\n"
    "  i32 N        int32 (decimal, or 0x hex)\n"
    "  i64 N        int64 (decimal, or 0x hex)\n"
    "  f X          float\n"
    "  d X          double\n"
    "  s16 TEXT     String (UTF-16 in the parcel)\n"
    "  s16null      a null String\n"
    "  null         a null binder\n"
    "  fd PATH      a file descriptor: PATH opened read-only\n"
    "  bytes HEX    a byte[] (length, then the bytes)\n"
    "  raw HEX      the bytes as they are, zero-padded to a multiple of 4\n"
    "\n"
    "What a service sends (descriptors, names, strings, dump text) is shown with its control\n"
    "characters escaped (C0 and DEL as \\xHH, C1 and bidirectional controls as \\uHHHH) unless\n"
    "--raw. A dump held for --json stops at 4 MiB (exit 1, with what came before the cut).\n"
    "list asks every service at once and marks the ones that did not answer within the\n"
    "deadline (--timeout, else 5 seconds) with \"answered\": false, or \"(no answer)\".\n"
    "\n"
    "Exit status: 0 success, 1 not registered or the call failed, 2 bad usage or a bad\n"
    "typed argument, 3 timed out, 4 the reply of call carries an exception.\n"
    "\n"
    "Environment:\n"
    "  BINDER_DEVICE       a binder device (such as /dev/binder): use the kernel driver\n"
    "  BINDER_SERVICE_DIR  the service directory of the socket transport\n";

bool parseSeconds(const std::string& text, uint32_t* ms) {
  errno = 0;
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > 86400) {
    return false;
  }
  *ms = static_cast<uint32_t>(std::ceil(seconds * 1000));
  return true;
}

bool parseFlags(const std::string& text, uint32_t* flags) {
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' ||
      value > 0xffffffffULL) {
    return false;
  }
  *flags = static_cast<uint32_t>(value);
  return true;
}

const char kTimeoutProblem[] = "--timeout needs a number of seconds above 0 (at most 86400)";
const char kFlagsProblem[] = "--flags needs a number (decimal or 0x hex, 32 bits)";

// The parser, with every option bound to `values`.
struct Values {
  bool json = false;
  bool raw = false;
  bool help = false;
  bool version = false;
  bool completionWords = false;
  std::string timeout;
  bool oneway = false;
  bool clearBuf = false;
  bool noToken = false;
  std::string flags;
  bool listOnly = false;
};

std::unique_ptr<CLI::App> makeApp(Values* v) {
  auto app = std::make_unique<CLI::App>(
      "Lists, checks and calls the binder services of this platform, over sockets or over the\n"
      "kernel binder driver (when BINDER_DEVICE names a binder device).",
      "binder-tool");
  app->set_help_flag();
  app->prefix_command();
  app->require_subcommand(0, 1);
  app->add_flag("--json", v->json, "one JSON object on standard output, for scripts");
  app->add_flag("--raw", v->raw, "show what services send as it came, control characters too");
  app->add_option("--timeout", v->timeout,
                  "give up on a service that does not answer in time (exit 3)")
      ->type_name("SECONDS");
  app->add_flag("-h,--help", v->help, "show this help");
  app->add_flag("--version", v->version, "show the version");
  app->add_flag("--completion-words", v->completionWords, "")->group("");
  for (const CommandInfo& info : kCommands) {
    CLI::App* sub = app->add_subcommand(info.name, info.summary);
    sub->set_help_flag();
    sub->fallthrough();
    sub->prefix_command();
    const std::string name = info.name;
    if (name == "call") {
      sub->add_flag("--oneway", v->oneway, "send a one-way transaction (no reply)");
      sub->add_flag("--clear-buf", v->clearBuf, "ask for the transaction's buffers to be cleared");
      sub->add_option("--flags", v->flags, "add raw transaction flags")->type_name("N");
      sub->add_flag("--no-token", v->noToken,
                    "send the arguments alone, without the interface token");
    } else if (name == "dump") {
      sub->add_flag("-l", v->listOnly, "the registered names, one a line");
    }
  }
  for (CLI::Option* option : app->get_options()) option->disable_flag_override();
  for (CLI::App* sub : app->get_subcommands({})) {
    for (CLI::Option* option : sub->get_options()) option->disable_flag_override();
  }
  return app;
}

const CommandInfo* findCommand(const std::string& name) {
  for (const CommandInfo& info : kCommands) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// The options of a command as its usage line shows them: "[--oneway] [--flags N]".
std::string optionUsage(const CLI::App& sub) {
  std::string out;
  for (const CLI::Option* option : sub.get_options()) {
    out += " [" + optionName(*option);
    if (takesValue(*option)) out += " " + option->get_type_name();
    out += "]";
  }
  return out;
}

}  // namespace

std::string toolHelp() {
  Values v;
  std::unique_ptr<CLI::App> app = makeApp(&v);
  std::string out = "Usage: binder-tool";
  for (const CLI::Option* option : app->get_options()) {
    const std::string name = optionName(*option);
    if (option->get_group().empty() || name == "-h, --help" || name == "--version") continue;
    out += " [" + name + (takesValue(*option) ? " " + option->get_type_name() : "") + "]";
  }
  out += " COMMAND [ARGUMENTS]\n";
  out += app->get_description() + "\n\nCommands:\n";
  for (const CommandInfo& info : kCommands) {
    const CLI::App* sub = app->get_subcommand(info.name);
    const bool dump = std::string(info.name) == "dump";
    // dump's -l takes no NAME: it gets a row of its own.
    std::string usage = std::string(info.name) + (dump ? "" : optionUsage(*sub));
    if (*info.arguments != '\0') usage += std::string(" ") + info.arguments;
    out += helpRow(usage, info.summary, 27);
    if (dump) {
      const CLI::Option* list = sub->get_option("-l");
      out += helpRow("dump -l", list->get_description(), 27);
    }
  }
  out += "\nOptions:\n";
  for (const CLI::Option* option : app->get_options()) out += optionRow(*option, "", 22);
  for (const CommandInfo& info : kCommands) {
    if (std::string(info.name) == "dump") continue;  // -l is told with the commands
    for (const CLI::Option* option : app->get_subcommand(info.name)->get_options()) {
      out += optionRow(*option, std::string(info.name) + ": ", 22);
    }
  }
  return out + "\n" + kFooter;
}

std::string toolCompletionWords() {
  Values v;
  std::unique_ptr<CLI::App> app = makeApp(&v);
  std::string out = "commands";
  for (const CommandInfo& info : kCommands) out += std::string(" ") + info.name;
  out += "\n" + completionLine("global", *app);
  for (const CommandInfo& info : kCommands) {
    out += completionLine(info.name, *app->get_subcommand(info.name));
  }
  return out;
}

bool parseToolCommandLine(int argc, char** argv, ToolInvocation* out, std::string* error) {
  *out = ToolInvocation();
  Values v;
  std::unique_ptr<CLI::App> app = makeApp(&v);
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *error = parseProblem(e);
    if (error->rfind("--timeout ", 0) == 0) *error = kTimeoutProblem;
    if (error->rfind("--flags ", 0) == 0) *error = kFlagsProblem;
    out->json = v.json;
    return false;
  }
  out->json = v.json;
  out->raw = v.raw;
  out->help = v.help;
  out->version = v.version;
  out->completionWords = v.completionWords;
  if (!v.timeout.empty() || app->count("--timeout") != 0) {
    if (!parseSeconds(v.timeout, &out->timeoutMs)) {
      *error = kTimeoutProblem;
      return false;
    }
  }
  std::vector<std::string> rest = app->remaining();
  std::vector<CLI::App*> given = app->get_subcommands();
  if (given.empty()) {
    if (out->help || out->version || out->completionWords) return true;
    if (rest.empty()) {
      *error = "no command given";
    } else if (rest[0].rfind('-', 0) == 0) {
      *error = "unknown option " + rest[0];
    } else {
      *error = "unknown command \"" + rest[0] + "\" (list, check, call, dump, shell)";
    }
    return false;
  }
  out->command = given[0]->get_name();
  out->oneway = v.oneway;
  out->clearBuf = v.clearBuf;
  out->noToken = v.noToken;
  out->listOnly = v.listOnly;
  if (given[0]->get_option_no_throw("--flags") != nullptr && given[0]->count("--flags") != 0 &&
      !parseFlags(v.flags, &out->extraFlags)) {
    *error = kFlagsProblem;
    return false;
  }
  if (out->help) return true;
  // An option the command does not know stands before its arguments.
  if (!rest.empty() && rest[0] != "--" && rest[0].size() > 1 && rest[0][0] == '-') {
    *error = "unknown option " + rest[0] + " for " + out->command;
    return false;
  }
  if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
  out->args = rest;
  const size_t count = out->args.size();
  if (out->command == "list" && count != 0) {
    *error = "list takes no arguments";
    return false;
  }
  if (out->command == "check" && count != 1) {
    *error = "check takes one NAME";
    return false;
  }
  if (out->command == "call" && count < 2) {
    *error = "call needs NAME and CODE";
    return false;
  }
  if (out->command == "dump" && out->listOnly && count != 0) {
    *error = "dump -l takes no arguments";
    return false;
  }
  if ((out->command == "shell" || (out->command == "dump" && !out->listOnly)) && count < 1) {
    *error = out->command + " needs a NAME";
    return false;
  }
  return findCommand(out->command) != nullptr;
}

}  // namespace binder_tool
