#include "output.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "result_names.h"
#include "status_names.h"
#include "terminal_text.h"

namespace securecamera_cli {

// The status is tested first: a failed call outranks whatever result is recorded. A call without a
// result passes on its status alone.
int CallRecord::exitCode() const {
  if (!statusOk) return kExitBinderError;
  if (result && *result != 0) return kExitRefused;
  return kExitOk;
}

CallRecord makeRecord(const std::string& step, const ndk::ScopedAStatus& status,
                      std::optional<int32_t> result, double rttMs) {
  CallRecord r;
  r.step = step;
  r.statusOk = status.isOk();
  r.statusLabel = binder_text::statusLabel(status);
  r.statusNumber = binder_text::statusNumber(status);
  // The message of an exception is the service's text.
  r.statusText = binder_text::escapeControls(binder_text::describeStatus(status));
  r.result = result;
  r.rttMs = rttMs;
  return r;
}

Output::Output(bool json, std::string command) : json_(json), command_(std::move(command)) {}

void Output::text(const std::string& line) {
  if (json_) return;
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

void Output::step(const CallRecord& r) {
  if (json_) {
    binder_text::Json call = {
        {"step", r.step}, {"status", r.statusLabel}, {"status_code", r.statusNumber}};
    if (r.result) {
      call["result"] = *r.result;
      call["result_name"] = resultName(*r.result);
    } else {
      call["result"] = nullptr;
    }
    // Microseconds are as fine as the clock of a call is worth.
    call["rtt_ms"] = std::round(r.rttMs * 1000) / 1000;
    call["ok"] = r.ok();
    calls_.push_back(std::move(call));
  } else {
    char line[256];
    std::string result = r.result ? resultName(*r.result) + " (" + std::to_string(*r.result) + ")"
                                  : std::string("-");
    std::snprintf(line, sizeof(line), "%-10s status %-26s result %-24s %9.3f ms", r.step.c_str(),
                  (r.statusLabel + " (" + std::to_string(r.statusNumber) + ")").c_str(),
                  result.c_str(), r.rttMs);
    text(line);
  }
  if (!r.statusOk) {
    error(r.step + ": " + r.statusText);
  } else if (r.result && *r.result != 0) {
    error(r.step + ": the service answered " + describeResult(*r.result));
  }
}

void Output::error(const std::string& message) {
  std::fprintf(stderr, "securecamera-cli: %s\n", message.c_str());
  // Later messages go to stderr only; the JSON field keeps the first.
  if (error_.empty()) error_ = message;
}

int Output::finish(int exitCode) {
  std::fflush(stderr);
  if (json_) {
    binder_text::Json top = {
        {"command", command_}, {"ok", exitCode == kExitOk}, {"exit_code", exitCode}};
    if (!error_.empty()) top["error"] = error_;
    if (!calls_.empty()) top["calls"] = calls_;
    // The command's own fields after the common ones.
    for (const auto& [key, value] : object_.items()) top[key] = value;
    std::fputs(binder_text::jsonText(top).c_str(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  return exitCode;
}

ProgressLine::ProgressLine() : terminal_(isatty(STDERR_FILENO) == 1) {}

void ProgressLine::update(const std::string& text) {
  if (!terminal_) return;
  // Carriage return and erase-to-end-of-line clear the old text; with no newline, the next update
  // lands on the same row.
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::done() {
  // Off a terminal nothing is drawn: the command's own summary line says where it ended.
  if (terminal_ && shown_) std::fputc('\n', stderr);
  std::fflush(stderr);
  // A second done prints no extra newline.
  shown_ = false;
}

}  // namespace securecamera_cli
