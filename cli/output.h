// What the tool prints: text lines for people, or one JSON object (--json) for scripts; binder
// calls as steps with status, result and round-trip time; errors on stderr; a live progress line.
//
// Single-threaded: only the thread running the command uses it.
#pragma once

#include <android/binder_auto_utils.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_text.h"

namespace securecamera_cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitRefused = 1,
  kExitUsage = 2,
  kExitNoService = 3,
  kExitBinderError = 4,
  kExitVerifyFailed = 5,
  kExitLocalError = 6,
  // A session script stopped by Ctrl-C (or SIGTERM): 128 + SIGINT, as a shell reports an
  // interrupted script.
  kExitInterrupted = 130,
};

// One binder call as the tool saw it.
struct CallRecord {
  std::string step;
  bool statusOk = true;
  std::string statusLabel = "OK";  // "OK", "STATUS_DEAD_OBJECT", "EX_ILLEGAL_STATE", ...
  int32_t statusNumber = 0;
  std::string statusText;         // describeStatus
  std::optional<int32_t> result;  // the service's result code, when the status was OK
  double rttMs = 0;

  bool ok() const { return statusOk && (!result || *result == 0); }
  // kExitOk, kExitRefused or kExitBinderError.
  int exitCode() const;
};

CallRecord makeRecord(const std::string& step, const ndk::ScopedAStatus& status,
                      std::optional<int32_t> result, double rttMs);

// Runs `call` (returning ndk::ScopedAStatus) and records it; `result` is read only if the status
// is OK (null for calls without a result).
template <typename F>
CallRecord timedCall(const std::string& step, const int32_t* result, F&& call) {
  auto start = std::chrono::steady_clock::now();
  ndk::ScopedAStatus status = call();
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::optional<int32_t> r;
  if (status.isOk() && result != nullptr) r = *result;
  return makeRecord(step, status, r, took.count());
}

class Output {
 public:
  Output(bool json, std::string command);

  bool json() const { return json_; }
  // Text mode: prints `line` and a newline on stdout. JSON mode: nothing.
  void text(const std::string& line);
  // The command's JSON object (fields are printed by finish in JSON mode only).
  binder_text::Json& object() { return object_; }
  // Prints a call as a line of text, or adds it to the "calls" array; reports a failed call
  // on stderr.
  void step(const CallRecord& record);
  // Reports an error: stderr in both modes, and the "error" field in JSON mode.
  void error(const std::string& message);
  // Prints the JSON object (with "ok" and "exit_code") and returns `exitCode`.
  int finish(int exitCode);

 private:
  const bool json_;
  const std::string command_;
  binder_text::Json object_ = binder_text::Json::object();
  binder_text::Json calls_ = binder_text::Json::array();
  std::string error_;
};

// A progress line on stderr, redrawn in place; only when stderr is a terminal.
class ProgressLine {
 public:
  ProgressLine();
  void update(const std::string& text);
  void done();

 private:
  bool terminal_;
  bool shown_ = false;
};

}  // namespace securecamera_cli
