/*
 * Turns argv into a ToolInvocation in two passes over options, one before and one after the
 * command word, then checks how many arguments the command got. Both passes try globalOption,
 * which is why --json or --timeout works on either side of the command. The second pass adds the
 * options of call and dump and stops at the first word that is not an option, so the rest reaches
 * args untouched. Nothing is printed here: messages go back through `error`, which must be empty
 * on entry because it also serves as the sign of a bad value.
 */
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace binder_tool {
namespace {

// A new word here also needs a branch in runCommand, whose last case runs whatever is left as
// shell.
constexpr const char* kCommands[] = {"list", "check", "call", "dump", "shell"};

// Rounds up to whole milliseconds, so that a tiny value such as 0.0001 becomes 1 and not 0, which
// would mean no timeout. 1.5 gives 1500, and the limit of 86400 gives 86400000, which fits in 32
// bits.
bool parseSeconds(const char* text, uint32_t* ms) {
  errno = 0;
  char* end = nullptr;
  double seconds = std::strtod(text, &end);
  // `end == text` catches a text without a number, an empty one included, and `*end` catches
  // leftovers such as the s of 5s. strtod also accepts nan, which would slip past both range
  // comparisons, hence the finite test.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > 86400) {
    return false;
  }
  *ms = static_cast<uint32_t>(std::ceil(seconds * 1000));
  return true;
}

bool parseFlags(const char* text, uint32_t* flags) {
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 0);
  // strtoull takes a minus sign and wraps the value round, so the sign is looked for in the text
  // itself. Reading 64 bits lets 0x100000000 be refused instead of being cut to 0.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > 0xffffffffULL) {
    return false;
  }
  *flags = static_cast<uint32_t>(value);
  return true;
}

// One global option at argv[*i]; false if it is not one. Sets `*error` for a bad value.
bool globalOption(int argc, char** argv, int* i, ToolInvocation* out, std::string* error) {
  const char* arg = argv[*i];
  if (std::strcmp(arg, "--json") == 0) {
    out->json = true;
  } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
    out->help = true;
  } else if (std::strcmp(arg, "--version") == 0) {
    out->version = true;
  } else if (std::strcmp(arg, "--timeout") == 0 || std::strncmp(arg, "--timeout=", 10) == 0) {
    // --timeout is nine characters long, so arg[9] is either the = or the closing NUL. In the
    // separate form the value is the next word and *i moves onto it, so the caller's own ++i then
    // passes both.
    const char* value = arg[9] == '=' ? arg + 10 : (*i + 1 < argc ? argv[++*i] : nullptr);
    if (value == nullptr || !parseSeconds(value, &out->timeoutMs)) {
      *error = "--timeout needs a number of seconds above 0 (at most 86400)";
    }
  } else {
    return false;
  }
  // True for a bad value too: the word was recognised, and the caller has to look at `*error`
  // next.
  return true;
}

}  // namespace

const char* toolHelp() {
  return "Usage: binder-tool [--json] [--timeout SECONDS] COMMAND [ARGUMENTS]\n"
         "Lists, checks and calls the binder services of this platform, over sockets or over the\n"
         "kernel binder driver (when BINDER_DEVICE names a binder device).\n"
         "\n"
         "Commands:\n"
         "  list                     every registered instance: name, serving pid, interface\n"
         "  check NAME               whether NAME is registered and answers a ping\n"
         "  call [--oneway] [--clear-buf] [--flags N] [--no-token] NAME CODE [TYPE VALUE]...\n"
         "                           sends transaction CODE (decimal, 0x hex or four characters\n"
         "                           such as _PNG) with typed arguments, and prints the reply's\n"
         "                           status, its status header, its bytes in hex and a\n"
         "                           best-effort reading. Codes 1 to 0xffffff carry the\n"
         "                           service's interface token first, unless --no-token\n"
         "  dump NAME [ARGS]...      the service's dump, with ARGS passed to it\n"
         "  dump -l                  the registered names, one a line\n"
         "  shell NAME [ARGS]...     the service's shell command with this program's standard\n"
         "                           input, output and error\n"
         "\n"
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
         "Options:\n"
         "  --json              one JSON object on standard output, for scripts\n"
         "  --timeout SECONDS   give up on a service that does not answer in time (exit 3)\n"
         "  --oneway            call: send a one-way transaction (no reply)\n"
         "  --clear-buf         call: ask for the transaction's buffers to be cleared\n"
         "  --flags N           call: add raw transaction flags\n"
         "  --no-token          call: send the arguments alone, without the interface token\n"
         "  -h, --help          show this help\n"
         "  --version           show the version\n"
         "\n"
         "Exit status: 0 success, 1 not registered or the call failed, 2 bad usage or a bad\n"
         "typed argument, 3 timed out.\n"
         "\n"
         "Environment:\n"
         "  BINDER_DEVICE       a binder device (such as /dev/binder): use the kernel driver\n"
         "  BINDER_SERVICE_DIR  the service directory of the socket transport\n";
}

// `out` is filled as the words are read, and main looks at its json member even after a false
// return. So --json ahead of the mistake gets the error as JSON too, while --json behind it is not
// reached.
bool parseToolCommandLine(int argc, char** argv, ToolInvocation* out, std::string* error) {
  *out = ToolInvocation();
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    // globalOption moves i only when it returns true, so argv[i] is still the offending word in
    // the message.
    if (!globalOption(argc, argv, &i, out, error)) {
      *error = std::string("unknown option ") + argv[i];
      return false;
    }
    if (!error->empty()) return false;
  }
  if (out->help || out->version) return true;
  if (i >= argc) {
    *error = "no command given";
    return false;
  }
  out->command = argv[i++];
  bool known = false;
  for (const char* c : kCommands) known = known || out->command == c;
  if (!known) {
    *error = "unknown command \"" + out->command + "\" (list, check, call, dump, shell)";
    return false;
  }
  // Options end at the first word without a dash, or at a lone dash. In `call NAME 1 i32 -5` the
  // loop stops at NAME, so -5 stays an argument; in `dump NAME -l` the -l goes to the service.
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    const std::string arg = argv[i];
    // Dropped from the arguments; the words after it may begin with a dash.
    if (arg == "--") {
      ++i;
      break;
    }
    if (globalOption(argc, argv, &i, out, error)) {
      if (!error->empty()) return false;
    } else if (out->command == "call" && arg == "--oneway") {
      out->oneway = true;
    } else if (out->command == "call" && arg == "--clear-buf") {
      out->clearBuf = true;
    } else if (out->command == "call" && arg == "--no-token") {
      out->noToken = true;
    } else if (out->command == "call" && arg == "--flags") {
      if (i + 1 >= argc || !parseFlags(argv[++i], &out->extraFlags)) {
        *error = "--flags needs a number (decimal or 0x hex, 32 bits)";
        return false;
      }
    } else if (out->command == "dump" && arg == "-l") {
      out->listOnly = true;
    } else {
      *error = "unknown option " + arg + " for " + out->command;
      return false;
    }
  }
  // Comes before the counts, so that `call --help` works without NAME and CODE.
  if (out->help) return true;
  out->args.assign(argv + i, argv + argc);
  const size_t given = out->args.size();
  if (out->command == "list" && given != 0) {
    *error = "list takes no arguments";
    return false;
  }
  if (out->command == "check" && given != 1) {
    *error = "check takes one NAME";
    return false;
  }
  // Only NAME and CODE are counted here; runCall hands the words after them to parseArguments.
  if (out->command == "call" && given < 2) {
    *error = "call needs NAME and CODE";
    return false;
  }
  if (out->command == "dump" && out->listOnly && given != 0) {
    *error = "dump -l takes no arguments";
    return false;
  }
  if ((out->command == "shell" || (out->command == "dump" && !out->listOnly)) && given < 1) {
    *error = out->command + " needs a NAME";
    return false;
  }
  return true;
}

}  // namespace binder_tool
