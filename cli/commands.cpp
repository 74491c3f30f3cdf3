#include "commands.h"

#include <android/binder_ibinder.h>
#include <android/binder_process.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <securecamera/protocol.h>

#include "camera_connection.h"
#include "camera_status_record.h"
#include "frame_collector.h"
#include "hex.h"
#include "input_file.h"
#include "little_endian.h"
#include "service_dump.h"
#include "serving_pid.h"
#include "session_script.h"
#include "shared_buffer.h"
#include "shared_frame.h"
#include "status_names.h"
#include "terminal_text.h"

namespace securecamera_cli {

using securecamera::FrameFormat;

namespace {

// Set by the signal handler and polled by the waits. Nothing here clears it, so after an interrupt
// later waits in the same process end as well.
std::atomic<bool> gInterrupted{false};

// The first Ctrl-C (or SIGTERM) asks the waits to end; a second one, for a tool that is not
// waiting but stuck, ends the process as if nothing had been caught.
void onInterrupt(int signal) {
  if (gInterrupted.exchange(true)) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its handler runs, so the raised one is delivered with the
    // default action once the handler returns.
    raise(signal);
  }
}

}  // namespace

// Called just before a wait begins, so until then Ctrl-C ends the tool in the ordinary way.
// Installing the handler again is harmless, because a session script may reach several waits.
void catchInterrupt() {
  // Zeroed flags leave SA_RESTART off, so a system call that the signal interrupts can return with
  // EINTR instead of starting over.
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() {
  return gInterrupted.load();
}

namespace {

// Reports and gives the exit code in one expression, so a check can end with `return usage(...)`.
int usage(Output& out, const std::string& message) {
  out.error(message);
  return kExitUsage;
}

struct NamedCommand {
  const char* name;
  int32_t value;
};

// The names and numbers are repeated in the help texts of the command table, which have to be
// changed along with them.
constexpr NamedCommand kSendCommands[] = {
    {"rate", static_cast<int32_t>(securecamera::SendCommand::kSetRate)},
    {"store", static_cast<int32_t>(securecamera::SendCommand::kStore)},
    {"close-session", static_cast<int32_t>(securecamera::SendCommand::kCloseSession)},
};
constexpr NamedCommand kGetCommands[] = {
    {"frame", static_cast<int32_t>(securecamera::GetCommand::kGetFrame)},
    {"status", static_cast<int32_t>(securecamera::GetCommand::kGetStatus)},
    {"stored", static_cast<int32_t>(securecamera::GetCommand::kGetStored)},
};

// --value N or --command NAME (exactly one).
template <size_t N>
bool commandValue(const Invocation& inv, const NamedCommand (&table)[N], int32_t* value,
                  std::string* error) {
  bool hasValue = inv.has("--value");
  bool hasName = inv.has("--command");
  // Equal means both or neither was given, and each of these is refused.
  if (hasValue == hasName) {
    *error = "give the command as --value N or --command NAME";
    return false;
  }
  if (hasValue) {
    int64_t v = 0;
    // The whole int32_t range is let through, so a number that names no command still reaches the
    // service and its answer can be seen. The fallback cannot be used here, since the option is
    // known to be present.
    if (!intOption(inv, "--value", INT32_MIN, INT32_MAX, 0, &v, error)) return false;
    *value = static_cast<int32_t>(v);
    return true;
  }
  // The dereference holds because exactly one of the two options is present and it is not --value.
  std::string name = *inv.value("--command");
  for (const NamedCommand& c : table) {
    if (name == c.name) {
      *value = c.value;
      return true;
    }
  }
  *error = "unknown command name '" + name + "'";
  return false;
}

std::string formatText(const FrameFormat& f) {
  return std::to_string(f.width) + "x" + std::to_string(f.height);
}

void describeStatusRecord(const securecamera::CameraStatusRecord& s, Output& out) {
  out.text(std::string("state:          ") + securecamera::cameraStateName(s.state));
  out.text("stream:         " + std::to_string(s.width) + "x" + std::to_string(s.height) + " at " +
           std::to_string(s.rate) + " fps, " + std::to_string(s.framesProduced) + " frames");
  out.text("shared buffer:  " + std::to_string(s.sharedBufferBytes) + " bytes");
  out.text("sessions:       " + std::to_string(s.sessions) + " open, " +
           std::to_string(s.sessionsEnding) + " ending");
  binder_text::Json status;
  status["state"] = securecamera::cameraStateName(s.state);
  status["width"] = s.width;
  status["height"] = s.height;
  status["rate"] = s.rate;
  status["frames_produced"] = s.framesProduced;
  status["sessions"] = s.sessions;
  status["sessions_ending"] = s.sessionsEnding;
  status["shared_buffer_bytes"] = s.sharedBufferBytes;
  out.object()["camera"] = status;
}

}  // namespace

// `inv.command` must not be null. The names are matched by hand against the command table, so a
// new table entry also needs a branch here; without one it ends in the usage error.
int runCommand(const Invocation& inv, Output& out) {
  const std::string name = inv.command->name;
  if (name == "info") return runInfo(inv, out);
  if (name == "init-hal") return runInitHal(inv, out);
  if (name == "start") return runStart(inv, out);
  if (name == "init-ta") return runInitTa(inv, out);
  if (name == "send") return runSend(inv, out);
  if (name == "get") return runGet(inv, out);
  if (name == "end") return runEnd(inv, out);
  if (name == "dump") return runDump(inv, out);
  if (name == "demo") return runDemo(inv, out);
  if (name == "session") return runSession(inv, out);
  return usage(out, "unknown command '" + name + "'");
}

int runInfo(const Invocation& inv, Output& out) {
  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;
  ndk::SpAIBinder binder = camera->asBinder();
  auto start = std::chrono::steady_clock::now();
  binder_status_t ping = AIBinder_ping(binder.get());
  std::chrono::duration<double, std::milli> pingMs = std::chrono::steady_clock::now() - start;
  out.step(makeRecord("ping", ndk::ScopedAStatus::fromStatus(ping), std::nullopt, pingMs.count()));
  if (ping != STATUS_OK) return kExitBinderError;

  int32_t version = 0;
  CallRecord v =
      timedCall("version", nullptr, [&] { return camera->getInterfaceVersion(&version); });
  out.step(v);
  if (!v.ok()) return v.exitCode();
  std::string hash;
  CallRecord h = timedCall("hash", nullptr, [&] { return camera->getInterfaceHash(&hash); });
  out.step(h);
  if (!h.ok()) return h.exitCode();

  const bool match = version == ISecureCamera::version && hash == ISecureCamera::hash;
  out.text("service:        " + serviceNameFor(inv.instance));
  out.text(std::string("descriptor:     ") + ISecureCamera::descriptor);
  out.text("remote:         " + std::string(camera->isRemote() ? "yes" : "no (same process)"));
  const pid_t pid = servingPid(*camera);
  out.text("pid:            " + (pid > 0 ? std::to_string(pid) : std::string("unknown")));
  out.text("version:        " + std::to_string(version) +
           " (this tool: " + std::to_string(ISecureCamera::version) + ")");
  out.text("hash:           " + hash +
           (hash == ISecureCamera::hash ? " (same as this tool)"
                                        : " (this tool: " + ISecureCamera::hash + ")"));
  out.object()["service"] = serviceNameFor(inv.instance);
  out.object()["descriptor"] = ISecureCamera::descriptor;
  out.object()["remote"] = camera->isRemote();
  out.object()["pid"] = static_cast<int64_t>(pid);
  out.object()["version"] = version;
  out.object()["hash"] = hash;
  out.object()["client_version"] = ISecureCamera::version;
  out.object()["client_hash"] = ISecureCamera::hash;
  out.object()["compatible"] = match;
  if (!match) {
    out.error("the service's interface differs from this tool's");
    return kExitVerifyFailed;
  }
  return kExitOk;
}

namespace {

// A call with only a result: init-hal and end.
int runSimple(const Invocation& inv, Output& out, const char* step,
              ndk::ScopedAStatus (ISecureCamera::*call)(int32_t*)) {
  // The two callers differ only in the step name and the member function, which arrives as a
  // pointer to member. A refusal by the service is not handled separately: the record turns status
  // and result into the exit code.
  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;
  int32_t result = 0;
  CallRecord r = timedCall(step, &result, [&] { return ((*camera).*call)(&result); });
  out.step(r);
  return r.exitCode();
}

}  // namespace

int runInitHal(const Invocation& inv, Output& out) {
  return runSimple(inv, out, "init-hal", &ISecureCamera::InitCameraHal);
}

int runEnd(const Invocation& inv, Output& out) {
  return runSimple(inv, out, "end", &ISecureCamera::EndCamera);
}

int runStart(const Invocation& inv, Output& out) {
  std::string error;
  int64_t rate = 0;
  int64_t frames = 0;
  int64_t timeout = 0;
  if (!intOption(inv, "--rate", securecamera::kMinRate, securecamera::kMaxRate, 0, &rate, &error) ||
      !intOption(inv, "--frames", 0, 1000000, 0, &frames, &error) ||
      !intOption(inv, "--timeout", 1, 3600, 10, &timeout, &error)) {
    return usage(out, error);
  }
  FrameFormat format{securecamera::kDefaultWidth, securecamera::kDefaultHeight};
  if (auto size = inv.value("--size"); size && !parseSize(*size, &format.width, &format.height)) {
    return usage(out, "--size must be WxH (1..4096 each), not '" + *size + "'");
  }
  if (format.bytes() > securecamera::kMaxFrameBytes) {
    return usage(out, "frames of " + formatText(format) + " exceed " +
                          std::to_string(securecamera::kMaxFrameBytes) + " bytes");
  }
  const bool shm = !inv.has("--no-shm");
  if (!shm && frames != 0) return usage(out, "--frames watches the shared buffer; drop --no-shm");

  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;

  std::optional<SharedBuffer> buffer;
  std::optional<aidl::android::hardware::common::NativeHandle> handle;
  std::vector<uint8_t> data;
  if (shm) {
    buffer.emplace(format);
    if (buffer->valid()) handle = buffer->handle();
    if (!handle) {
      out.error(std::string("cannot make shared memory: ") + std::strerror(errno));
      return kExitLocalError;
    }
  } else {
    securecamera::appendU32(&data, format.width);
    securecamera::appendU32(&data, format.height);
  }
  int32_t result = 0;
  CallRecord r = timedCall("start", &result, [&] {
    return camera->StartCamera(static_cast<int32_t>(rate), data, handle, &result);
  });
  out.step(r);
  out.object()["format"] = formatText(format);
  out.object()["shared_buffer_bytes"] = buffer ? buffer->size() : size_t{0};
  if (!r.ok()) return r.exitCode();
  out.text("stream:     " + formatText(format) +
           (shm ? ", shared buffer of " + std::to_string(buffer->size()) + " bytes"
                : ", no shared buffer"));
  if (frames == 0) return kExitOk;

  catchInterrupt();
  ProgressLine progress;
  BufferWatch w = buffer->watch(
      static_cast<uint64_t>(frames), std::chrono::seconds(timeout),
      [&](const BufferWatch& now) {
        progress.update("shared buffer: " + std::to_string(now.framesSeen) + "/" +
                        std::to_string(frames) + " frames, last #" + std::to_string(now.lastFrame) +
                        ", " + std::to_string(now.verified) + " verified");
      },
      [] { return gInterrupted.load(); });
  progress.done();
  binder_text::Json watched;
  watched["frames_seen"] = w.framesSeen;
  watched["verified"] = w.verified;
  watched["mismatched"] = w.mismatched;
  out.object()["shared_buffer"] = watched;
  if (inv.verify) {
    out.text("verified:   " + std::to_string(w.verified) + " of " + std::to_string(w.framesSeen) +
             " frames in the shared buffer match the test pattern");
  } else {
    out.text("frames:     " + std::to_string(w.framesSeen) +
             " in the shared buffer (not checked against the test pattern: --no-verify)");
  }
  const bool wrong = inv.verify && w.mismatched != 0;
  if (wrong || (w.framesSeen < static_cast<uint64_t>(frames) && !gInterrupted)) {
    out.error("the shared buffer showed " + std::to_string(w.framesSeen) + " frames (" +
              std::to_string(w.mismatched) + " wrong) of " + std::to_string(frames));
    return kExitVerifyFailed;
  }
  return kExitOk;
}

int runInitTa(const Invocation& inv, Output& out) {
  std::string error;
  int64_t frames = 0;
  int64_t budget = 0;
  int64_t timeout = 0;
  if (!intOption(inv, "--frames", 0, 1000000, 10, &frames, &error) ||
      !intOption(inv, "--budget", 0, INT32_MAX, 0, &budget, &error) ||
      !intOption(inv, "--timeout", 1, 3600, 10, &timeout, &error)) {
    return usage(out, error);
  }
  std::string label = inv.value("--label").value_or("securecamera-cli");
  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;

  // The service calls the callback from its own threads: this process must serve them.
  ABinderProcess_startThreadPool();
  // A service that dies ends the wait at once.
  static std::atomic<bool> serviceDied{false};
  ndk::ScopedAIBinder_DeathRecipient recipient(
      AIBinder_DeathRecipient_new([](void*) { serviceDied.store(true); }));
  ndk::SpAIBinder serviceBinder = camera->asBinder();
  if (camera->isRemote()) AIBinder_linkToDeath(serviceBinder.get(), recipient.get(), nullptr);
  std::shared_ptr<FrameCollector> collector = ndk::SharedRefBase::make<FrameCollector>();
  int32_t result = 0;
  std::vector<uint8_t> data(label.begin(), label.end());
  CallRecord r = timedCall("init-ta", &result, [&] {
    return camera->InitCameraTa(static_cast<int32_t>(budget), data, collector, &result);
  });
  out.step(r);
  if (!r.ok()) return r.exitCode();

  catchInterrupt();
  ProgressLine progress;
  CollectedFrames got = collector->waitFor(
      static_cast<uint64_t>(frames), std::chrono::seconds(timeout),
      [&](const CollectedFrames& now) {
        progress.update("callbacks: " + std::to_string(now.received) +
                        (frames != 0 ? "/" + std::to_string(frames) : std::string()) +
                        " frames, last #" + std::to_string(now.lastFrame) + " " +
                        formatText(now.format) + ", " + std::to_string(now.verified) +
                        " verified, " + std::to_string(now.dropped) + " dropped");
      },
      [] { return gInterrupted.load() || serviceDied.load(); });
  progress.done();

  // With --keep-open the session stays for the next commands of this process (a session script).
  const bool keepOpen = inv.has("--keep-open");
  CallRecord c;
  if (!keepOpen) {
    int32_t closeResult = 0;
    c = timedCall("close", &closeResult, [&] {
      return camera->SendData(static_cast<int32_t>(securecamera::SendCommand::kCloseSession), {},
                              &closeResult);
    });
    out.step(c);
  }
  binder_text::Json frameJson;
  frameJson["received"] = got.received;
  frameJson["verified"] = got.verified;
  frameJson["mismatched"] = got.mismatched;
  frameJson["first"] = got.firstFrame;
  frameJson["last"] = got.lastFrame;
  frameJson["dropped"] = got.dropped;
  out.object()["frames"] = frameJson;
  out.text("callbacks:  " + std::to_string(got.received) + " frames, " +
           (inv.verify ? std::to_string(got.verified) + " verified against the test pattern"
                       : std::string("not checked against the test pattern (--no-verify)")));
  if (!c.statusOk) return c.exitCode();  // the service is gone: that says more than the count
  if (inv.verify && got.mismatched != 0) {
    out.error(std::to_string(got.mismatched) + " frame reports did not match the test pattern");
    return kExitVerifyFailed;
  }
  if (frames != 0 && got.received < static_cast<uint64_t>(frames) && !gInterrupted.load()) {
    out.error("only " + std::to_string(got.received) + " of " + std::to_string(frames) +
              " frames arrived in " + std::to_string(timeout) + " s (is the camera streaming?)");
    return kExitVerifyFailed;
  }
  if (keepOpen) {
    out.text("session:    left open for the next commands of this process");
    out.object()["session_open"] = true;
  }
  return c.exitCode();
}

int runSend(const Invocation& inv, Output& out) {
  std::string error;
  int32_t value = 0;
  if (!commandValue(inv, kSendCommands, &value, &error)) return usage(out, error);
  int sources = inv.has("--hex") + inv.has("--text") + inv.has("--u32") + inv.has("--file");
  if (sources > 1) return usage(out, "give data with one of --hex, --text, --u32, --file");
  std::vector<uint8_t> data;
  if (auto hex = inv.value("--hex")) {
    std::optional<std::vector<uint8_t>> bytes = binder_text::parseHex(*hex);
    if (!bytes) return usage(out, "--hex needs pairs of hex digits, not '" + *hex + "'");
    data = *bytes;
  } else if (auto text = inv.value("--text")) {
    data.assign(text->begin(), text->end());
  } else if (inv.has("--u32")) {
    int64_t n = 0;
    if (!intOption(inv, "--u32", 0, UINT32_MAX, 0, &n, &error)) return usage(out, error);
    securecamera::appendU32(&data, static_cast<uint32_t>(n));
  } else if (auto path = inv.value("--file")) {
    InputFileResult read = readInputFile(*path, securecamera::kMaxDataBytes, &data, &error);
    if (read == InputFileResult::kTooLarge) return usage(out, "--file: " + error);
    if (read != InputFileResult::kOk) {
      out.error("--file: " + error);
      return kExitLocalError;
    }
  }
  if (data.size() > securecamera::kMaxDataBytes) {
    return usage(out, "data of " + std::to_string(data.size()) +
                          " bytes is too large; send takes " + "at most " +
                          std::to_string(securecamera::kMaxDataBytes));
  }
  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;
  int32_t result = 0;
  CallRecord r = timedCall("send", &result, [&] { return camera->SendData(value, data, &result); });
  out.step(r);
  out.object()["value"] = value;
  out.object()["bytes"] = data.size();
  return r.exitCode();
}

namespace {

// What a caller of GetData must keep to, in the words of every message about it.
std::string getDataLimitText() {
  return "one GetData asks for at most " + std::to_string(securecamera::kMaxGetDataBytes) +
         " bytes (kMaxGetDataBytes in <securecamera/protocol.h>), and a larger request is "
         "refused with STATUS_NO_MEMORY (-12) before the service sees it";
}

}  // namespace

int runGet(const Invocation& inv, Output& out) {
  std::string error;
  int32_t value = 0;
  int64_t size = 0;
  if (!commandValue(inv, kGetCommands, &value, &error) ||
      !intOption(inv, "--size", 0, INT64_MAX, 65536, &size, &error)) {
    return usage(out, error);
  }
  if (size > securecamera::kMaxGetDataBytes) {
    return usage(out, "--size " + std::to_string(size) +
                          " is more than GetData takes: " + getDataLimitText());
  }
  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;
  int32_t result = 0;
  std::vector<uint8_t> data(static_cast<size_t>(size));
  CallRecord r = timedCall("get", &result, [&] { return camera->GetData(value, &data, &result); });
  out.step(r);
  if (r.statusNumber == STATUS_NO_MEMORY) {
    out.error("get: the " + std::to_string(size) + " bytes asked for were refused for memory; " +
              getDataLimitText());
  }
  if (!r.ok()) return r.exitCode();
  out.object()["value"] = value;
  out.object()["bytes"] = data.size();

  if (auto path = inv.value("--out")) {
    std::ofstream file(*path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    file.close();
    if (!file) {
      out.error("cannot write " + *path + ": " + std::strerror(errno));
      return kExitLocalError;
    }
    out.text("wrote " + std::to_string(data.size()) + " bytes to " + *path);
    out.object()["file"] = *path;
  } else {
    out.object()["hex"] = binder_text::toHex(data);
    if (!out.json()) std::fputs(binder_text::hexDump(data).c_str(), stdout);
  }
  if (value == static_cast<int32_t>(securecamera::GetCommand::kGetStatus)) {
    if (auto record = securecamera::CameraStatusRecord::decode(data)) {
      describeStatusRecord(*record, out);
    }
  } else if (value == static_cast<int32_t>(securecamera::GetCommand::kGetFrame)) {
    std::optional<securecamera::SharedFrame> f =
        securecamera::readSharedFrame(data.data(), data.size());
    if (f && !inv.verify) {
      out.text("frame #" + std::to_string(f->frame) + " " + formatText(f->format) +
               " (not checked against the test pattern: --no-verify)");
      out.object()["frame"] = f->frame;
      out.object()["format"] = formatText(f->format);
    } else if (f) {
      bool right =
          securecamera::matchesPattern(f->format, f->frame, f->pixels.data(), f->pixels.size());
      out.text("frame #" + std::to_string(f->frame) + " " + formatText(f->format) +
               (right ? ", matches the test pattern" : ", DOES NOT match the test pattern"));
      out.object()["frame"] = f->frame;
      out.object()["format"] = formatText(f->format);
      out.object()["verified"] = right;
      if (!right) return kExitVerifyFailed;
    }
  }
  return kExitOk;
}

int runDump(const Invocation& inv, Output& out) {
  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;
  binder_status_t status = STATUS_OK;
  auto start = std::chrono::steady_clock::now();
  std::string text = captureDump(*camera, inv.positional, &status);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  CallRecord r =
      makeRecord("dump", ndk::ScopedAStatus::fromStatus(status), std::nullopt, took.count());
  if (out.json())
    out.step(r);
  else if (!r.ok())
    out.step(r);
  if (!r.ok()) return r.exitCode();
  out.object()["dump"] = text;
  // The service's text, with any control characters it holds escaped for the terminal.
  if (!out.json()) std::fputs(binder_text::escapeControls(text, true).c_str(), stdout);
  return kExitOk;
}

}  // namespace securecamera_cli
