/*
 * Turns argv into an Invocation and prints help, both driven by one static command table.
 * parseInvocation finds the subcommand in the table and accepts only the options listed there, so
 * a new table entry is parsed and documented at once. Option values stay text until a command asks
 * for them through value, intOption or parseSize, which is where numbers and ranges are checked.
 * The parsing functions write their results only on success, and an Invocation points into the
 * table rather than copying from it.
 */
#include "arguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "camera_commands.h"
#include "instance_name.h"

namespace securecamera_cli {

namespace {

// These entries feed the help text only. parseInvocation compares the global names itself, so a
// new global option has to be added in both places. Continuation lines in a help string are padded
// by hand to the column appendOptions uses.
const OptionInfo kGlobalOptions[] = {
    {"--instance", "NAME",
     "service instance: 1 to 64 letters, digits, '.', '_', '-' (default:\n"
     "                      default)"},
    {"--json", nullptr, "one JSON object on stdout instead of text"},
    {"--wait", nullptr, "wait a few seconds for the service to appear"},
    {"--help", nullptr, "help for the tool or for one subcommand"},
    {"--version", nullptr, "show the version"},
};

const char kStateMachine[] =
    "State machine of the reference service:\n"
    "  CLOSED    --init-hal-->  READY      (init-hal in any other state: WRONG_STATE)\n"
    "  READY     --start----->  STREAMING  (start in any other state: WRONG_STATE)\n"
    "  READY, STREAMING --end-> CLOSED     (stops the stream, ends every session)\n"
    "  init-ta opens a session for this process in READY or STREAMING; its callback hears of\n"
    "  every frame. A session also ends when its process dies.\n";

const char kResultCodes[] =
    "Result codes (the service's own, in `result`, with an OK binder status):\n"
    "   0 OK                 done\n"
    "  -1 WRONG_STATE        not allowed in the camera's current state\n"
    "  -2 BAD_ARGUMENT       value or data out of range\n"
    "  -3 BAD_HANDLE         the handle's descriptor is missing, unmappable, small or unsealed\n"
    "  -4 NO_SESSION         this process has no session\n"
    "  -5 SESSION_EXISTS     this process already has a session\n"
    "  -6 TOO_MANY_SESSIONS  the service accepts no more sessions\n"
    "  -7 UNKNOWN_COMMAND    value names no command\n"
    "  -8 NO_FRAME           the stream has not produced a frame yet\n"
    "  -9 NO_RESOURCES       the service ran out of threads or memory\n";

const char kExitCodes[] =
    "Exit codes:\n"
    "  0 success\n"
    "  1 the service refused the call (a result code other than OK)\n"
    "  2 usage error (also: data or a file larger than the operation takes, a bad instance\n"
    "    name, a bad line of a session script)\n"
    "  3 the service is not running\n"
    "  4 binder error (a status other than OK: dead service, failed transaction, ...)\n"
    "  5 verification failed (frames or data did not match the test pattern)\n"
    "  6 local error (a file that is not a regular file or cannot be read or written, shared\n"
    "    memory)\n"
    "  130 a session script was interrupted (Ctrl-C); it stops after the command it was\n"
    "    running\n";

// Accepts the text only if all of it is one number, and leaves `*out` alone otherwise. Base 0 lets
// the prefix choose the base: "64" and "0x40" are both 64, while a leading zero means octal, so
// "010" is 8.
bool parseInt(const std::string& text, int64_t* out) {
  // With no characters, strtoll would stop at the terminator and the end test below would take
  // that for a complete number.
  if (text.empty()) return false;
  // strtoll reports overflow through errno but never clears it, so an older error would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  // Anything left after the digits fails: "12x" stops at the 'x', and a text without digits stops
  // at its own start.
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// The result points into `info.options` and is valid as long as that vector is neither changed nor
// destroyed. Null means the command has no such option.
const OptionInfo* findOption(const CommandInfo& info, const std::string& name) {
  for (const OptionInfo& o : info.options) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Takes a pointer range so that both the global array and a command's vector can be printed by the
// same code.
void appendOptions(std::string* out, const OptionInfo* begin, const OptionInfo* end) {
  for (const OptionInfo* o = begin; o != end; ++o) {
    std::string left = std::string("  ") + o->name;
    if (o->valueName != nullptr) left += std::string(" ") + o->valueName;
    // Help starts at column 22: "  --rate FPS" has 12 characters and gets 10 blanks. A left part
    // that already fills the column gets two blanks instead, so it never runs into its help.
    if (left.size() < 22)
      left.resize(22, ' ');
    else
      left += "  ";
    *out += left + o->help + "\n";
  }
}

}  // namespace

// The table is built once and handed out as const, so the pointers that findCommand and findOption
// return stay good for the whole process. Its order is the order in the main help. A null
// `valueName` makes an option a flag, and a non-empty `arguments` is what lets a command take
// positional words, so both fields steer the parser as well as the help.
const std::vector<CommandInfo>& commandTable() {
  static const std::vector<CommandInfo> table = {
      {"info",
       "",
       "the service's descriptor, version and hash, and this tool's",
       {},
       "Pings the service and asks its interface version and hash; they must match the\n"
       "library this tool was built with.\n"},
      {"init-hal", "", "InitCameraHal: open the simulated HAL (CLOSED -> READY)", {}, ""},
      {"start",
       "",
       "StartCamera: start a stream of test-pattern frames (READY -> STREAMING)",
       {{"--rate", "FPS", "frames per second, 1..1000 (default: the service's)"},
        {"--size", "WxH", "frame size (default 64x48)"},
        {"--no-shm", nullptr, "no shared-memory buffer (no handle)"},
        {"--frames", "N", "watch N frames arrive in the shared buffer and verify them"},
        {"--timeout", "SECONDS", "give up watching after this long (default 10)"}},
       "With a shared buffer (the default) the tool makes a sealed memfd and passes it in the\n"
       "handle (fds[0]; ints = width, height); the service writes every frame there.\n"},
      {"init-ta",
       "",
       "InitCameraTa: open a session and show frames as its callback gets them",
       {{"--frames", "N",
         "frames to wait for, then close the session (default 10; 0: until\n"
         "                      interrupted)"},
        {"--budget", "N", "value: frames the service reports at most (default 0: no limit)"},
        {"--label", "TEXT", "data: a label the service shows in its dump"},
        {"--timeout", "SECONDS", "give up waiting after this long (default 10)"},
        {"--keep-open", nullptr,
         "leave the session open after the wait, for the next commands of a\n"
         "                      session script"}},
       "Every report's checksum is checked against the test pattern. The session belongs to\n"
       "this process: it ends when the tool exits, so later commands can use it only within\n"
       "one `session` script.\n"},
      {"send",
       "",
       "SendData: send a command with data",
       {{"--value", "N", "the command number"},
        {"--command", "NAME", "the command by name: rate (1), store (2), close-session (3)"},
        {"--hex", "HEX", "data as hex digits (\"0a0b0c\", \"0a:0b:0c\")"},
        {"--text", "TEXT", "data as the bytes of TEXT"},
        {"--u32", "N", "data as one little-endian 32-bit number"},
        {"--file", "PATH", "data read from a regular file"}},
       "Commands: rate (data: --u32 FPS) changes the stream's rate; store keeps data in this\n"
       "process's session; close-session ends it. Without data options, data is empty; it\n"
       "holds at most 1000000 bytes. store and close-session need a session opened by init-ta\n"
       "in the same process: run them in a `session` script.\n"},
      {"get",
       "",
       "GetData: fetch data for a command",
       {{"--value", "N", "the command number"},
        {"--command", "NAME", "the command by name: frame (1), status (2), stored (3)"},
        {"--size", "BYTES", "the most bytes to ask for (default 65536, at most 1000000)"},
        {"--out", "PATH", "write the bytes to a file instead of a hex dump"}},
       "frame: the latest frame (32-byte header, then pixels); status: the camera's status\n"
       "record, shown decoded; stored: what this process's session stored (in a `session`\n"
       "script, after init-ta --keep-open and send --command store).\n"},
      {"end", "", "EndCamera: stop the stream and close the HAL (-> CLOSED)", {}, ""},
      {"dump",
       "[--] [ARGS...]",
       "the service's own report of its state, sessions and frames",
       {},
       ""},
      {"session",
       "[FILE]",
       "run the commands of a script in this one process, hence one service session",
       {},
       "Reads FILE (default, or '-': standard input, line by line as it comes) and runs each\n"
       "line as a command with its options, as after `securecamera-cli`; the global options\n"
       "given before `session` apply to every line. Blank lines and '#' comments are skipped;\n"
       "words split as in a shell ('...', \"...\", \\). The first command that fails stops the\n"
       "script, and its exit code is the tool's. Ctrl-C ends the running command's wait as it\n"
       "would alone and stops the script there (exit code 130). With --json, one JSON object a\n"
       "line: one per command (with \"line\"), then the session's.\n"
       "\n"
       "The service keeps one session per client process, so this is how its session\n"
       "commands work together:\n"
       "  init-hal\n"
       "  start\n"
       "  init-ta --frames 1 --keep-open\n"
       "  send --command store --text hello\n"
       "  get --command stored\n"
       "  send --command close-session\n"
       "  end\n"},
      {"demo",
       "",
       "a whole session: info, init, start, callbacks, send, get, end, dump",
       {{"--frames", "N", "frames to stream and verify (default 30)"},
        {"--rate", "FPS", "frames per second (default 60)"},
        {"--size", "WxH", "frame size (default 64x48)"},
        {"--timeout", "SECONDS", "give up waiting for frames after this long (default 10)"}},
       "Each step shows its binder status, the service's result and its round-trip time.\n"},
  };
  return table;
}

// Only a full, case-sensitive name matches; abbreviations give null like any unknown word.
const CommandInfo* findCommand(const std::string& name) {
  for (const CommandInfo& info : commandTable()) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// Tells an absent option from an empty value: `--text=` gives an empty string, no `--text` gives
// nullopt. Flags are kept in a separate set and give nullopt here too; ask for them with has().
std::optional<std::string> Invocation::value(const std::string& option) const {
  auto it = values.find(option);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// Goes through the arguments once, from left to right, and copies the result out only at the end,
// so a failed parse leaves `*out` as it was. Global options are tested before anything else, which
// lets them stand on either side of the subcommand and means that no subcommand can define an
// option with the same name. A line without a subcommand still succeeds with a null `command`, so
// the caller has to test for it.
bool parseInvocation(int argc, char** argv, Invocation* out, std::string* error) {
  Invocation inv;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      // Only the first '=' splits, so `--text=a=b` is the option `--text` with the value "a=b".
      // Words that do not start with "--" keep their '='.
      size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    // An inline value wins; otherwise the next argument is consumed by moving the loop's own
    // index, which is why `i` is captured by reference. That argument is taken whatever it looks
    // like, so `--value -5` works.
    auto takeValue = [&](std::string* v) {
      if (inlineValue) {
        *v = *inlineValue;
        return true;
      }
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    // Refuses `--json=1` and the like, where the value would otherwise be dropped silently.
    auto noValue = [&]() {
      if (!inlineValue) return true;
      *error = arg + " takes no value";
      return false;
    };

    // Parsing goes on after --help, so a subcommand named later is still recorded, and a later
    // mistake still fails.
    if (arg == "--help" || arg == "-h") {
      if (!noValue()) return false;
      inv.help = true;
    } else if (arg == "--version") {
      if (!noValue()) return false;
      inv.version = true;
    } else if (arg == "--json") {
      if (!noValue()) return false;
      inv.json = true;
    } else if (arg == "--wait") {
      if (!noValue()) return false;
      inv.wait = true;
    } else if (arg == "--instance") {
      if (!takeValue(&inv.instance)) return false;
      if (inv.instance.empty()) {
        *error = "--instance needs a name";
        return false;
      }
      // The service refuses the same names; looking one up would only say "not running".
      std::string problem = securecamera::instanceNameProblem(inv.instance);
      if (!problem.empty()) {
        *error = "bad instance name: " + problem;
        return false;
      }
    } else if (inv.command == nullptr) {
      // Until a subcommand is known, nothing but a global option may start with '-'; that includes
      // a bare "--" or "-".
      if (arg.rfind("-", 0) == 0) {
        *error = "unknown option '" + arg + "'";
        return false;
      }
      inv.command = findCommand(arg);
      if (inv.command == nullptr) {
        *error = "unknown command '" + arg + "'";
        return false;
      }
    } else if (arg == "--" && *inv.command->arguments != '\0') {
      // The rest goes to the command as it is (dump arguments that start with '-').
      inv.positional.insert(inv.positional.end(), argv + i + 1, argv + argc);
      // The rest has been taken in one piece; going on would parse the same words a second time.
      break;
    } else if (arg.rfind("--", 0) == 0) {
      // A bare "--" also ends up here when the command takes no positional words, and is refused
      // as an unknown option.
      const OptionInfo* info = findOption(*inv.command, arg);
      if (info == nullptr) {
        *error = "'" + std::string(inv.command->name) + "' has no option '" + arg + "'";
        return false;
      }
      if (info->valueName == nullptr) {
        if (!noValue()) return false;
        inv.flags.insert(arg);
      } else {
        std::string v;
        if (!takeValue(&v)) return false;
        // Assignment makes the last one count when an option is repeated: `--rate 30 --rate 60`
        // gives 60.
        inv.values[arg] = v;
      }
    } else {
      // Words with a single dash come here as well, which is how `session -` gets its "-" as a
      // positional word.
      if (*inv.command->arguments == '\0') {
        *error = "'" + std::string(inv.command->name) + "' takes no argument '" + arg + "'";
        return false;
      }
      inv.positional.push_back(arg);
    }
  }
  *out = inv;
  return true;
}

// The fallback is not compared with the range, so a caller may pass a number outside it to stand
// for an absent option. `*out` is written in both successful cases and left alone on failure.
bool intOption(const Invocation& inv, const std::string& option, int64_t min, int64_t max,
               int64_t fallback, int64_t* out, std::string* error) {
  std::optional<std::string> text = inv.value(option);
  if (!text) {
    *out = fallback;
    return true;
  }
  int64_t v = 0;
  // The range tests run only after a successful parse, because `v` holds nothing useful before
  // that.
  if (!parseInt(*text, &v) || v < min || v > max) {
    *error = option + " must be a number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + *text + "'";
    return false;
  }
  *out = v;
  return true;
}

// Splits at the first 'x' or 'X', so "64x48" gives "64" and "48". A width in hex therefore fails:
// "0x40x48" splits into "0" and "40x48", and the second part is not a number.
bool parseSize(const std::string& text, uint32_t* width, uint32_t* height) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int64_t w = 0;
  int64_t h = 0;
  if (!parseInt(text.substr(0, x), &w) || !parseInt(text.substr(x + 1), &h)) return false;
  // The limits are tested on the 64-bit values, before narrowing: 4294967297 would become 1 as a
  // uint32_t and pass. Both outputs are written together, so neither changes on failure.
  if (w < 1 || h < 1 || w > securecamera::kMaxWidth || h > securecamera::kMaxHeight) return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

std::string mainHelp() {
  std::string out =
      "usage: securecamera-cli [--instance NAME] [--json] [--wait] COMMAND [OPTIONS]\n"
      "\n"
      "Talks to the secure camera service\n"
      "vendor.zorva.hardware.securecamera.ISecureCamera/NAME.\n"
      "\n"
      "Commands:\n";
  for (const CommandInfo& info : commandTable()) {
    std::string left = std::string("  ") + info.name;
    // resize cuts as well as pads. "  init-hal" takes 10 of the 12 columns; a name of more than 9
    // characters would leave no blank before the summary, and a longer one still would lose its
    // end.
    left.resize(12, ' ');
    out += left + info.summary + "\n";
  }
  out += "\nGlobal options:\n";
  appendOptions(&out, std::begin(kGlobalOptions), std::end(kGlobalOptions));
  out += "\n";
  out += kStateMachine;
  out += "\n";
  out += kResultCodes;
  out += "\n";
  out += kExitCodes;
  out += "\n'securecamera-cli COMMAND --help' tells more about one command.\n";
  return out;
}

// Empty parts of the table entry are left out with their headings, so a command without options or
// details prints no blank sections.
std::string commandHelp(const CommandInfo& info) {
  std::string out = std::string("usage: securecamera-cli [global options] ") + info.name;
  if (!info.options.empty()) out += " [OPTIONS]";
  if (*info.arguments != '\0') out += std::string(" ") + info.arguments;
  out += "\n\n" + std::string(info.summary) + "\n";
  if (*info.details != '\0') out += "\n" + std::string(info.details);
  if (!info.options.empty()) {
    out += "\nOptions:\n";
    appendOptions(&out, info.options.data(), info.options.data() + info.options.size());
  }
  out += "\nGlobal options:\n";
  appendOptions(&out, std::begin(kGlobalOptions), std::end(kGlobalOptions));
  out += "\n";
  out += kExitCodes;
  return out;
}

}  // namespace securecamera_cli
