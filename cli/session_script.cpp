#include "session_script.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_words.h"
#include "commands.h"
#include "input_file.h"

namespace securecamera_cli {

namespace {

// The lines of a script, from a file read whole or from standard input as it comes.
class ScriptLines {
 public:
  // Standard input.
  ScriptLines() = default;
  // A file already read.
  explicit ScriptLines(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), fromFile_(true) {}

  enum class Next { kLine, kEnd, kTooLong, kFailed };

  Next next(std::string* line) {
    line->clear();
    if (fromFile_) {
      // For "a\nb\n" the position goes 0, 2, 4 and then the end is reported, so a final newline
      // adds no empty line. Without that newline ++at_ passes the end by one, which >= still
      // catches.
      if (at_ >= bytes_.size()) return Next::kEnd;
      while (at_ < bytes_.size() && bytes_[at_] != '\n')
        line->push_back(static_cast<char>(bytes_[at_++]));
      ++at_;
      return Next::kLine;
    }
    int c = 0;
    bool any = false;
    while ((c = std::getc(stdin)) != EOF) {
      any = true;
      // The newline is tested before the length, so a line of exactly kMaxScriptBytes is accepted.
      if (c == '\n') return Next::kLine;
      if (line->size() >= kMaxScriptBytes) return Next::kTooLong;
      line->push_back(static_cast<char>(c));
    }
    if (std::ferror(stdin)) return Next::kFailed;
    // Input ending without a newline still yields its last line; any tells that from having read
    // nothing.
    return any ? Next::kLine : Next::kEnd;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool fromFile_ = false;
  size_t at_ = 0;
};

// One line of a script made ready to run: false with a message for a line that is no command.
// `*step` stays without a command for a blank line or a comment.
bool prepareLine(const std::string& line, const std::vector<std::string>& globals, Invocation* step,
                 std::string* error) {
  *step = Invocation();
  std::vector<std::string> words;
  if (!splitCommandWords(line, &words, error)) return false;
  if (words.empty()) return true;
  std::vector<std::string> args = globals;
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  if (!parseInvocation(static_cast<int>(argv.size()), argv.data(), step, error)) return false;
  if (step->command == nullptr || step->help || step->version) {
    *error = "a line of a script is a command with its options, not '" + line + "'";
    return false;
  }
  if (std::strcmp(step->command->name, "session") == 0) {
    *error = "a script cannot start another session";
    return false;
  }
  return true;
}

}  // namespace

int runSession(const Invocation& inv, Output& out) {
  if (inv.positional.size() > 1) {
    out.error("session takes one script");
    return kExitUsage;
  }
  const std::string path = inv.positional.empty() ? "-" : inv.positional[0];
  ScriptLines lines;
  if (path != "-") {
    std::vector<uint8_t> bytes;
    std::string error;
    InputFileResult read = readInputFile(path, kMaxScriptBytes, &bytes, &error);
    if (read != InputFileResult::kOk) {
      out.error("script: " + error);
      return read == InputFileResult::kTooLarge ? kExitUsage : kExitLocalError;
    }
    lines = ScriptLines(std::move(bytes));
  }
  const std::string where = path == "-" ? "standard input" : path;

  // The session's global options come first, so that a line's own ones win.
  std::vector<std::string> globals = {"securecamera-cli", "--instance", inv.instance};
  if (inv.json) globals.push_back("--json");
  if (inv.wait) globals.push_back("--wait");
  if (!inv.verify) globals.push_back("--no-verify");

  // A script file is checked whole before its first line runs, so that a bad line further down
  // does not leave the service half way through the script. Standard input is read as it comes.
  if (path != "-") {
    ScriptLines check = lines;
    std::string line;
    std::string error;
    Invocation step;
    for (size_t number = 1; check.next(&line) == ScriptLines::Next::kLine; ++number) {
      if (!prepareLine(line, globals, &step, &error)) {
        out.error(where + ":" + std::to_string(number) + ": " + error +
                  "; no line of the script ran");
        out.object()["commands"] = 0;
        out.object()["failed_line"] = number;
        return kExitUsage;
      }
    }
  }

  // Ctrl-C stops the script cleanly wherever it comes: during a command's wait, between two
  // commands, or while the next line is awaited on standard input.
  catchInterrupt();
  size_t lineNumber = 0;
  size_t commands = 0;
  std::string line;
  for (;;) {
    ScriptLines::Next got = lines.next(&line);
    if (interrupted()) {
      out.error(where + ":" + std::to_string(lineNumber + 1) +
                ": interrupted before this line; the session stops here");
      out.object()["commands"] = commands;
      out.object()["interrupted_line"] = lineNumber + 1;
      return kExitInterrupted;
    }
    if (got == ScriptLines::Next::kEnd) break;
    ++lineNumber;
    const std::string at = where + ":" + std::to_string(lineNumber) + ": ";
    if (got == ScriptLines::Next::kTooLong) {
      out.error(at + "the line is longer than " + std::to_string(kMaxScriptBytes) + " bytes");
      return kExitUsage;
    }
    if (got == ScriptLines::Next::kFailed) {
      out.error("cannot read " + where + ": " + std::strerror(errno));
      return kExitLocalError;
    }
    Invocation step;
    std::string error;
    if (!prepareLine(line, globals, &step, &error)) {
      out.error(at + error);
      return kExitUsage;
    }
    if (step.command == nullptr) continue;
    ++commands;
    out.text("> " + line);
    Output stepOut(step.json, step.command->name);
    stepOut.object()["line"] = lineNumber;
    int rc = stepOut.finish(runCommand(step, stepOut));
    if (rc != kExitOk) {
      out.error(at + "'" + line + "' failed with exit code " + std::to_string(rc) +
                "; the session stops here");
      out.object()["commands"] = commands;
      out.object()["failed_line"] = lineNumber;
      return rc;
    }
    // Ctrl-C ended that command (or came while it ran): the rest of the script does not run.
    if (interrupted()) {
      out.error(at + "interrupted; the session stops here");
      out.object()["commands"] = commands;
      out.object()["interrupted_line"] = lineNumber;
      return kExitInterrupted;
    }
  }
  out.object()["commands"] = commands;
  out.text("session: " + std::to_string(commands) + " commands passed");
  return kExitOk;
}

}  // namespace securecamera_cli
