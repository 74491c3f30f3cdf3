// `securecamera-cli demo`: one whole camera session against a running service, every step shown
// with its binder status, the service's result and its round-trip time.
#include <android/binder_ibinder.h>
#include <android/binder_process.h>

#include <cstring>

#include <securecamera/protocol.h>

#include "camera_connection.h"
#include "camera_status_record.h"
#include "commands.h"
#include "frame_collector.h"
#include "little_endian.h"
#include "service_dump.h"
#include "shared_buffer.h"
#include "shared_frame.h"
#include "status_names.h"
#include "terminal_text.h"

namespace securecamera_cli {

using securecamera::FrameFormat;
using securecamera::GetCommand;
using securecamera::SendCommand;

namespace {

// Runs the steps in order; the first failed one ends the demo, but the camera is still ended.
class DemoSession {
 public:
  DemoSession(Output& out, ISecureCamera& camera) : out_(out), camera_(camera) {}

  // Records a call; false (and the exit code kept) if it failed.
  bool check(const CallRecord& r) {
    // The step is shown before it is judged, so a failed call appears in the output too.
    out_.step(r);
    // The first failure fixes the exit code. If get fails and end fails after it, both are shown
    // as steps, but the tool exits with the code of get.
    if (!r.ok() && exit_ == kExitOk) exit_ = r.exitCode();
    return r.ok();
  }
  // For a call that went through but gave a wrong answer. The false it returns lets a step report
  // the error and leave in one statement.
  bool fail(int code, const std::string& message) {
    out_.error(message);
    if (exit_ == kExitOk) exit_ = code;
    return false;
  }
  void note(const std::string& line) { out_.text("           " + line); }
  int exitCode() const { return exit_; }

  ISecureCamera& camera() { return camera_; }
  Output& out() { return out_; }

 private:
  Output& out_;
  ISecureCamera& camera_;
  int exit_ = kExitOk;
};

std::string formatText(const FrameFormat& f) {
  return std::to_string(f.width) + "x" + std::to_string(f.height);
}

bool stepInfo(DemoSession& s) {
  int32_t version = 0;
  std::string hash;
  if (!s.check(timedCall("version", nullptr,
                         [&] { return s.camera().getInterfaceVersion(&version); }))) {
    return false;
  }
  if (!s.check(timedCall("hash", nullptr, [&] { return s.camera().getInterfaceHash(&hash); }))) {
    return false;
  }
  s.note(std::string(ISecureCamera::descriptor) + " version " + std::to_string(version) +
         ", hash " + hash);
  s.out().object()["version"] = version;
  s.out().object()["hash"] = hash;
  if (version != ISecureCamera::version || hash != ISecureCamera::hash) {
    return s.fail(kExitVerifyFailed, "the service's interface differs from this tool's");
  }
  return true;
}

// Fetches the status with GetData and decodes it. *record is written only when the call and the
// decoding both succeed; on false the caller's record is as it was.
bool stepStatus(DemoSession& s, const char* step, securecamera::CameraStatusRecord* record) {
  int32_t result = 0;
  std::vector<uint8_t> data(securecamera::CameraStatusRecord::kBytes);
  if (!s.check(timedCall(step, &result, [&] {
        return s.camera().GetData(static_cast<int32_t>(GetCommand::kGetStatus), &data, &result);
      }))) {
    return false;
  }
  std::optional<securecamera::CameraStatusRecord> decoded =
      securecamera::CameraStatusRecord::decode(data);
  if (!decoded) return s.fail(kExitVerifyFailed, "the status record is malformed");
  *record = *decoded;
  s.note(std::string("camera ") + securecamera::cameraStateName(record->state) + ", " +
         std::to_string(record->framesProduced) + " frames, " + std::to_string(record->sessions) +
         " sessions");
  return true;
}

}  // namespace

int runDemo(const Invocation& inv, Output& out) {
  std::string error;
  int64_t frames = 0;
  int64_t rate = 0;
  int64_t timeout = 0;
  if (!intOption(inv, "--frames", 1, 100000, 30, &frames, &error) ||
      !intOption(inv, "--rate", securecamera::kMinRate, securecamera::kMaxRate, 60, &rate,
                 &error) ||
      !intOption(inv, "--timeout", 1, 3600, 10, &timeout, &error)) {
    out.error(error);
    return kExitUsage;
  }
  FrameFormat format{securecamera::kDefaultWidth, securecamera::kDefaultHeight};
  if (auto size = inv.value("--size"); size && (!parseSize(*size, &format.width, &format.height) ||
                                                format.bytes() > securecamera::kMaxFrameBytes)) {
    out.error("--size must be WxH (1..4096 each, at most " +
              std::to_string(securecamera::kMaxFrameBytes) + " pixels), not '" + *size + "'");
    return kExitUsage;
  }

  std::shared_ptr<ISecureCamera> camera;
  if (int rc = connectCamera(inv, out, &camera); rc != kExitOk) return rc;
  ABinderProcess_startThreadPool();
  out.text("securecamera demo: " + serviceNameFor(inv.instance));
  out.object()["service"] = serviceNameFor(inv.instance);
  DemoSession s(out, *camera);

  // 1. Who is there.
  if (!stepInfo(s)) return s.exitCode();

  // 2. Open the HAL and start a stream into a shared buffer.
  int32_t result = 0;
  if (!s.check(timedCall("init-hal", &result, [&] { return camera->InitCameraHal(&result); }))) {
    return s.exitCode();
  }
  bool streaming = false;
  SharedBuffer buffer(format);
  std::optional<aidl::android::hardware::common::NativeHandle> handle;
  if (buffer.valid()) handle = buffer.handle();
  if (!handle) {
    s.fail(kExitLocalError, std::string("cannot make shared memory: ") + std::strerror(errno));
  } else if (s.check(timedCall("start", &result, [&] {
               return camera->StartCamera(static_cast<int32_t>(rate), {}, handle, &result);
             }))) {
    streaming = true;
    handle.reset();  // the service has mapped its own copy
    s.note(formatText(format) + " at " + std::to_string(rate) + " fps into a " +
           std::to_string(buffer.size()) + "-byte shared buffer (memfd)");
  }

  // 3. A session whose callback hears of every frame.
  std::shared_ptr<FrameCollector> collector = ndk::SharedRefBase::make<FrameCollector>();
  bool session = false;
  if (streaming) {
    const std::string label = "demo";
    session = s.check(timedCall("init-ta", &result, [&] {
      return camera->InitCameraTa(0, std::vector<uint8_t>(label.begin(), label.end()), collector,
                                  &result);
    }));
  }
  CollectedFrames got;
  if (session) {
    ProgressLine progress;
    got = collector->waitFor(
        static_cast<uint64_t>(frames), std::chrono::seconds(timeout),
        [&](const CollectedFrames& now) {
          progress.update("           streaming: " + std::to_string(now.received) + "/" +
                          std::to_string(frames) + " frames, last #" +
                          std::to_string(now.lastFrame) + ", " + std::to_string(now.verified) +
                          " verified");
        });
    progress.done();
    s.note("callbacks: " + std::to_string(got.received) + " frames (#" +
           std::to_string(got.firstFrame) + "..#" + std::to_string(got.lastFrame) + "), " +
           std::to_string(got.verified) + " checksums match the test pattern, " +
           std::to_string(got.dropped) + " dropped");
    if (got.received < static_cast<uint64_t>(frames) || (inv.verify && got.mismatched != 0)) {
      s.fail(kExitVerifyFailed, "expected " + std::to_string(frames) + " verified frames, got " +
                                    std::to_string(got.verified) + " (" +
                                    std::to_string(got.mismatched) + " wrong)");
    }
    uint32_t bufferFrame = 0;
    std::optional<bool> right = buffer.verifyCurrent(&bufferFrame);
    if (!inv.verify) {
      s.note("shared buffer: frame #" + std::to_string(bufferFrame) +
             " (not checked: --no-verify)");
    } else if (right && *right) {
      s.note("shared buffer: frame #" + std::to_string(bufferFrame) + " matches the test pattern");
    } else {
      s.fail(kExitVerifyFailed, "the shared buffer does not hold a whole, correct frame");
    }
    binder_text::Json frameJson;
    frameJson["received"] = got.received;
    frameJson["verified"] = got.verified;
    frameJson["mismatched"] = got.mismatched;
    frameJson["dropped"] = got.dropped;
    frameJson["shared_buffer_frame"] = bufferFrame;
    frameJson["shared_buffer_verified"] = right.value_or(false);
    out.object()["frames"] = frameJson;
  }

  // 4. Session commands: store bytes in the session, read them and the latest frame back.
  if (session && s.exitCode() == kExitOk) {
    const std::string text = "hello, secure camera";
    std::vector<uint8_t> stored(text.begin(), text.end());
    if (s.check(timedCall("send", &result, [&] {
          return camera->SendData(static_cast<int32_t>(SendCommand::kStore), stored, &result);
        }))) {
      std::vector<uint8_t> back(256);
      if (s.check(timedCall("get", &result, [&] {
            return camera->GetData(static_cast<int32_t>(GetCommand::kGetStored), &back, &result);
          }))) {
        if (back == stored) {
          s.note("stored \"" + text + "\" and read it back");
        } else {
          s.fail(kExitVerifyFailed, "GetData returned other bytes than were stored");
        }
      }
    }
    std::vector<uint8_t> frame(securecamera::sharedBufferBytes(format));
    if (s.check(timedCall("get", &result, [&] {
          return camera->GetData(static_cast<int32_t>(GetCommand::kGetFrame), &frame, &result);
        }))) {
      std::optional<securecamera::SharedFrame> f =
          securecamera::readSharedFrame(frame.data(), frame.size());
      if (f && f->format == format && !inv.verify) {
        s.note("latest frame #" + std::to_string(f->frame) + " (" + std::to_string(frame.size()) +
               " bytes; not checked: --no-verify)");
      } else if (f && f->format == format &&
                 securecamera::matchesPattern(format, f->frame, f->pixels.data(),
                                              f->pixels.size())) {
        s.note("latest frame #" + std::to_string(f->frame) + " (" + std::to_string(frame.size()) +
               " bytes) matches the test pattern");
      } else {
        s.fail(kExitVerifyFailed, "the frame from GetData does not match the test pattern");
      }
    }
    securecamera::CameraStatusRecord record;
    stepStatus(s, "status", &record);
  }

  // 5. The service's own report while everything is open.
  binder_status_t dumpStatus = STATUS_OK;
  auto dumpStart = std::chrono::steady_clock::now();
  std::string dump = captureDump(*camera, {}, &dumpStatus);
  std::chrono::duration<double, std::milli> dumpMs = std::chrono::steady_clock::now() - dumpStart;
  if (s.check(makeRecord("dump", ndk::ScopedAStatus::fromStatus(dumpStatus), std::nullopt,
                         dumpMs.count()))) {
    size_t pos = 0;
    while (pos < dump.size()) {
      size_t nl = dump.find('\n', pos);
      if (nl == std::string::npos) nl = dump.size();
      s.note("| " + binder_text::escapeControls(dump.substr(pos, nl - pos), true));
      pos = nl + 1;
    }
    out.object()["dump"] = dump;
  }

  // 6. End the camera (also after a failed step, so the service is left CLOSED).
  s.check(timedCall("end", &result, [&] { return camera->EndCamera(&result); }));
  securecamera::CameraStatusRecord after;
  if (stepStatus(s, "status", &after) &&
      (after.state != securecamera::CameraState::kClosed || after.sessions != 0)) {
    s.fail(kExitVerifyFailed, "the camera is not CLOSED with no session after end");
  }
  out.text(s.exitCode() == kExitOk ? "demo: the whole session passed"
                                   : "demo: FAILED (exit " + std::to_string(s.exitCode()) + ")");
  return s.exitCode();
}

}  // namespace securecamera_cli
