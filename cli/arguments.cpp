/*
 * Turns the words of a command line into an Invocation and builds the help and completion texts,
 * all from the same option and command tables. A Parser loads those tables into a CLI11 app, so a
 * new table entry reaches parsing and help together. CLI11 is told to gather the words it does not
 * know instead of throwing, and parseInvocation then refuses them with messages that name the word
 * and its command. Option values stay text in the Invocation; intOption and parseSize convert and
 * range-check them. Failures come back as false, with a message in `error` where the function
 * takes one, and nothing is printed here.
 */
#include "arguments.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <securecamera/protocol.h>

#include "instance_name.h"
#include "option_text.h"

namespace securecamera_cli {

namespace {

// The second field decides the kind: with a value name the option takes a value, with nullptr it
// is a flag. parseInvocation looks these up by their long names, so a flag renamed only here would
// silently read as false there, because the map lookup creates a missing entry.
const OptionInfo kGlobalOptions[] = {
    {"--instance", "NAME",
     "service instance: 1 to 64 letters, digits, '.', '_', '-' (default:\n"
     "default)"},
    {"--json", nullptr, "one JSON object on stdout instead of text"},
    {"--wait", nullptr, "wait a few seconds for the service to appear"},
    {"--no-verify", nullptr,
     "count frames without checking them against the reference test pattern\n"
     "(for a service of one's own that streams other pictures)"},
    {"-h,--help", nullptr, "help for the tool or for one subcommand"},
    {"--version", nullptr, "show the version"},
};

// Fixed text shown by mainHelp. Unlike the result codes, it is not generated from a table, so a
// change to the states has to be repeated here by hand.
const char kStateMachine[] =
    "State machine of the reference service:\n"
    "  CLOSED    --init-hal-->  READY      (init-hal in any other state: WRONG_STATE)\n"
    "  READY     --start----->  STREAMING  (start in any other state: WRONG_STATE)\n"
    "  READY, STREAMING --end-> CLOSED     (stops the stream, ends every session)\n"
    "  init-ta opens a session for this process in READY or STREAMING; its callback hears of\n"
    "  every frame. A session also ends when its process dies.\n";

const char kExitCodes[] =
    "Exit codes:\n"
    "  0 success\n"
    "  1 the service refused the call (a result code other than OK)\n"
    "  2 usage error (also: data or a file larger than the operation takes, a bad instance\n"
    "    name, a bad line of a session script)\n"
    "  3 the service is not running\n"
    "  4 binder error (a status other than OK: dead service, failed transaction, ...)\n"
    "  5 verification failed (frames or data did not match the test pattern; not with\n"
    "    --no-verify)\n"
    "  6 local error (a file that is not a regular file or cannot be read or written, shared\n"
    "    memory)\n"
    "  130 a session script was interrupted (Ctrl-C); it stops after the command it was\n"
    "    running\n";

// Accepts the whole text or nothing. Base 0 lets the prefix choose the base: "16" and "0x10" both
// give 16, while "010" is octal and gives 8. `out` is written only on success.
bool parseInt(const std::string& text, int64_t* out) {
  // strtoll would leave `end` on the terminating zero of an empty text, and it would pass as 0.
  if (text.empty()) return false;
  // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  // The check of `*end` refuses trailing characters such as "10s", and also text without any
  // digits, where `end` stays at the start.
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// Result codes of the service, from the client header's table.
std::string resultCodesText() {
  std::string out = "Result codes (the service's own, in `result`, with an OK binder status):\n";
  // snprintf cuts a row at 159 characters, and a cut row would lose its newline and run into the
  // next one.
  char row[160];
  for (const securecamera::CameraResultInfo& info : securecamera::kCameraResults) {
    std::snprintf(row, sizeof(row), "  %2d %-18s %s\n", securecamera::toInt(info.code), info.name,
                  info.meaning);
    out += row;
  }
  return out;
}

// The parser: every option of the tables, bound to `values` and `flags` by name.
struct Parser {
  CLI::App app{"", "securecamera-cli"};
  // CLI11 keeps references to the entries of both maps and writes through them during the parse.
  // This works because a std::map never moves its entries when more are added; a container that
  // relocates them would leave the references dangling. Commands that share an option name, such
  // as --frames, share one entry, which is unambiguous because at most one command is accepted per
  // parse.
  std::map<std::string, std::string> values;
  std::map<std::string, bool> flags;

  void add(CLI::App* to, const OptionInfo& o) {
    const std::string name = o.name;
    // "-h,--help" is known by its long name.
    const std::string key = name.substr(name.find("--"));
    // Given twice, the last one counts (a script line's own options after the session's).
    if (o.valueName != nullptr) {
      to->add_option(name, values[key], o.help)
          ->type_name(o.valueName)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      // Without the override, "--json=false" is an error and not a way to switch the flag off.
      to->add_flag(name, flags[key], o.help)->disable_flag_override();
    }
  }

  Parser() {
    // CLI11's own help flag has to go first: it would clash with the "-h,--help" of the table, and
    // it would end the parse by an exception instead of setting a flag.
    app.set_help_flag();
    // Unknown words are collected for parseInvocation, which can tell an unknown command from a
    // stray argument.
    app.allow_extras();
    // Zero commands must be allowed for calls such as "--help" or "--version" alone.
    app.require_subcommand(0, 1);
    for (const OptionInfo& o : kGlobalOptions) add(&app, o);
    // The empty group marks the option as hidden; mainHelp leaves it out of the usage line on that
    // ground.
    app.add_flag("--completion-words", flags["--completion-words"], "")->group("");
    for (const CommandInfo& info : commandTable()) {
      CLI::App* sub = app.add_subcommand(info.name, info.summary);
      // With no help option of its own, a command such as init-hal has an empty option list, which
      // commandHelp relies on to leave out "[OPTIONS]".
      sub->set_help_flag();
      // Lets global options stand after the command too, as in "start --json". Words the command
      // does not know also pass up to the app, which is why parseInvocation needs to look only at
      // the app's remaining words.
      sub->fallthrough();
      sub->allow_extras();
      for (const OptionInfo& o : info.options) add(sub, o);
      // Only commands with an argument text get a positional; for the others a plain word ends up
      // among the extras and is refused.
      if (*info.arguments != '\0') {
        sub->add_option("arguments", positional, info.arguments);
      }
    }
  }

  std::vector<std::string> positional;
};

// Where `word` first stands in argv (argc if nowhere).
int positionOf(int argc, char** argv, const std::string& word) {
  // Starts at 1 because argv[0] is the program's name and not a word of the command line.
  for (int i = 1; i < argc; ++i) {
    if (word == argv[i]) return i;
  }
  return argc;
}

// Positionals are left out because commandHelp shows them in its usage line, from the table's
// argument text.
std::string optionsText(const CLI::App& app) {
  std::string out;
  for (const CLI::Option* option : app.get_options()) {
    if (!option->get_positional()) out += binder_text::optionRow(*option, "", 22);
  }
  return out;
}

}  // namespace

// The table is built once and lives until the program ends, so pointers to its entries, as
// findCommand returns them, stay valid. Unused argument and detail texts must be "" and not null,
// since the readers look at their first character. The order here is the order of the commands in
// mainHelp.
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
         "interrupted)"},
        {"--budget", "N", "value: frames the service reports at most (default 0: no limit)"},
        {"--label", "TEXT", "data: a label the service shows in its dump"},
        {"--timeout", "SECONDS", "give up waiting after this long (default 10)"},
        {"--keep-open", nullptr,
         "leave the session open after the wait, for the next commands of a\n"
         "session script"}},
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
       "words split as in a shell ('...', \"...\", \\). A FILE is checked whole first: a bad\n"
       "line stops it before any line runs. The first command that fails stops the\n"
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

const CommandInfo* findCommand(const std::string& name) {
  for (const CommandInfo& info : commandTable()) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// An option that was not given yields nullopt, which keeps it apart from one given with an empty
// text.
std::optional<std::string> Invocation::value(const std::string& option) const {
  auto it = values.find(option);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// `out` is written only when everything has passed; on false it is untouched and `error` holds the
// message. A line without any command is accepted here.
bool parseInvocation(int argc, char** argv, Invocation* out, std::string* error) {
  // "--instance=" gives an empty value: CLI11 would take the next word for it instead.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Words after "--" are plain arguments, so one that happens to end in '=' is left alone.
    if (arg == "--") break;
    if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=') {
      const std::string name = arg.substr(0, arg.size() - 1);
      *error = name + (name == "--instance" ? " needs a name" : " needs a value");
      return false;
    }
  }
  // A fresh Parser for each call, so no value or flag carries over from an earlier parse.
  Parser parser;
  try {
    parser.app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *error = binder_text::parseProblem(e);
    return false;
  }
  Invocation inv;
  inv.json = parser.flags["--json"];
  inv.wait = parser.flags["--wait"];
  inv.verify = !parser.flags["--no-verify"];
  inv.help = parser.flags["--help"];
  inv.version = parser.flags["--version"];
  inv.completionWords = parser.flags["--completion-words"];
  // The count separates an absent option, which keeps the Invocation's default instance, from an
  // explicitly empty name, which is an error.
  if (parser.app.count("--instance") != 0) {
    inv.instance = parser.values["--instance"];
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
  }
  const std::vector<CLI::App*> given = parser.app.get_subcommands();
  const std::vector<std::string> extras = parser.app.remaining();
  const int commandAt = given.empty() ? argc : positionOf(argc, argv, given[0]->get_name());
  // A stray word is blamed on the command line or on the command by where it stands. In "foo
  // start", foo is at 1 and start at 2, so foo is an unknown command. In "start foo" the order is
  // reversed, and the check further down reports that 'start' takes no argument 'foo'.
  if (!extras.empty() && (given.empty() || positionOf(argc, argv, extras[0]) < commandAt)) {
    const std::string& word = extras[0];
    *error = (word.rfind('-', 0) == 0 ? "unknown option '" : "unknown command '") + word + "'";
    return false;
  }
  if (!given.empty()) {
    // Never null here: the parser's subcommands were made from the same table that findCommand
    // searches.
    inv.command = findCommand(given[0]->get_name());
    const std::string name = inv.command->name;
    if (!extras.empty()) {
      const std::string& word = extras[0];
      *error = word.rfind("--", 0) == 0 ? "'" + name + "' has no option '" + word + "'"
                                        : "'" + name + "' takes no argument '" + word + "'";
      return false;
    }
    for (const CLI::Option* option : given[0]->get_options()) {
      // Options that were not given are skipped, so value() can report them as absent although the
      // parser's map holds an empty entry for each.
      if (option->get_positional() || option->count() == 0) continue;
      // CLI11 stores long names without their dashes; they are put back to match the keys that
      // Parser::add made.
      const std::string key = "--" + option->get_lnames().front();
      if (binder_text::takesValue(*option)) {
        inv.values[key] = parser.values[key];
      } else {
        inv.flags.insert(key);
      }
    }
    inv.positional = parser.positional;
  }
  *out = inv;
  return true;
}

// The bounds are inclusive and apply only to a given value. `fallback` is passed on unchecked, so
// it may lie outside min..max.
bool intOption(const Invocation& inv, const std::string& option, int64_t min, int64_t max,
               int64_t fallback, int64_t* out, std::string* error) {
  std::optional<std::string> text = inv.value(option);
  if (!text) {
    *out = fallback;
    return true;
  }
  int64_t v = 0;
  if (!parseInt(*text, &v) || v < min || v > max) {
    *error = option + " must be a number from " + std::to_string(min) + " to " +
             std::to_string(max) + ", not '" + *text + "'";
    return false;
  }
  *out = v;
  return true;
}

// Splits at the first 'x': "64x48" gives 64 and 48. A hexadecimal width therefore fails, as
// "0x40x48" splits into "0" and "40x48", while "64x0x30" is accepted with a height of 48.
bool parseSize(const std::string& text, uint32_t* width, uint32_t* height) {
  size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  int64_t w = 0;
  int64_t h = 0;
  if (!parseInt(text.substr(0, x), &w) || !parseInt(text.substr(x + 1), &h)) return false;
  // The range is checked on the 64-bit values, before the casts: a width of 4294967360 would
  // otherwise wrap to 64.
  if (w < 1 || h < 1 || w > securecamera::kMaxWidth || h > securecamera::kMaxHeight) return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

std::string mainHelp() {
  Parser parser;
  std::string out = "usage: securecamera-cli";
  for (const CLI::Option* option : parser.app.get_options()) {
    const std::string name = binder_text::optionName(*option);
    if (option->get_group().empty() || name == "-h, --help" || name == "--version") continue;
    out +=
        " [" + name + (binder_text::takesValue(*option) ? " " + option->get_type_name() : "") + "]";
  }
  out +=
      " COMMAND [OPTIONS]\n"
      "\n"
      "Talks to the secure camera service\n"
      "vendor.zorva.hardware.securecamera.ISecureCamera/NAME.\n"
      "\n"
      "Commands:\n";
  // The empty filter asks for every subcommand; the call without an argument, as in
  // parseInvocation, returns only those that were parsed.
  for (const CLI::App* sub : parser.app.get_subcommands({})) {
    std::string left = "  " + sub->get_name();
    // Pads to a common column but would also cut: a command name longer than 10 characters would
    // lose its end. The longest now is init-hal, with 8.
    left.resize(12, ' ');
    out += left + sub->get_description() + "\n";
  }
  out += "\nGlobal options:\n" + optionsText(parser.app) + "\n";
  out += kStateMachine;
  out += "\n" + resultCodesText() + "\n";
  out += kExitCodes;
  out += "\n'securecamera-cli COMMAND --help' tells more about one command.\n";
  return out;
}

// `info` must come from commandTable(), since CLI11 throws when asked for a subcommand it does not
// have.
std::string commandHelp(const CommandInfo& info) {
  Parser parser;
  const CLI::App* sub = parser.app.get_subcommand(info.name);
  std::string out = std::string("usage: securecamera-cli [global options] ") + info.name;
  const std::string options = optionsText(*sub);
  if (!options.empty()) out += " [OPTIONS]";
  if (*info.arguments != '\0') out += std::string(" ") + info.arguments;
  out += "\n\n" + sub->get_description() + "\n";
  if (*info.details != '\0') out += "\n" + std::string(info.details);
  if (!options.empty()) out += "\nOptions:\n" + options;
  out += "\nGlobal options:\n" + optionsText(parser.app) + "\n";
  out += kExitCodes;
  return out;
}

// The first line is "commands" followed by every command name; then come the entry for the global
// options, under the name "global", and one for each command in table order.
std::string completionWords() {
  Parser parser;
  std::string out = "commands";
  for (const CLI::App* sub : parser.app.get_subcommands({})) out += " " + sub->get_name();
  out += "\n" + binder_text::completionLine("global", parser.app);
  for (const CLI::App* sub : parser.app.get_subcommands({})) {
    out += binder_text::completionLine(sub->get_name(), *sub);
  }
  return out;
}

}  // namespace securecamera_cli
