// SecureCameraService: the reference ISecureCamera, a small simulated secure camera.
//
// State machine (README.md has the full table):
//   CLOSED --InitCameraHal--> READY --StartCamera--> STREAMING
//   READY or STREAMING --EndCamera--> CLOSED (stops the stream and ends every session)
// InitCameraTa opens a session for the calling process (READY or STREAMING) whose callback is
// told of every frame. SendData and GetData carry the commands of <securecamera/protocol.h>. A call
// out of order or with bad input answers an OK status and a CameraResult in `result`; nothing
// changes.
//
// Ownership: made with ndk::SharedRefBase::make; owns its stream (the producer thread and the
// mapped shared buffer) and its sessions. shutdown() ends both; the destructor does too.
// Threads: every operation may run on any binder thread at once.
#pragma once

#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera_status_record.h"
#include "frame_memory.h"
#include "frame_producer.h"
#include "session_registry.h"
#include "test_pattern.h"

namespace securecamera {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;

struct ServiceConfig {
  // Frames per second of a stream whose StartCamera gives 0.
  int32_t defaultRate = 30;
};

class SecureCameraService : public BnSecureCamera {
 public:
  explicit SecureCameraService(ServiceConfig config = {});
  ~SecureCameraService() override;

  ndk::ScopedAStatus InitCameraHal(int32_t* result) override;
  ndk::ScopedAStatus StartCamera(int32_t value, const std::vector<uint8_t>& data,
                                 const std::optional<NativeHandle>& handle,
                                 int32_t* result) override;
  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* result) override;
  ndk::ScopedAStatus EndCamera(int32_t* result) override;
  ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                              int32_t* result) override;
  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override;

  // Writes the state, the stream and the sessions as text to `fd` (not taken); the arguments
  // and the shell commands are those of service_commands.h.
  binder_status_t dump(int fd, const char** args, uint32_t numArgs) override;
  binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                     uint32_t argc) override;

  // Stops the stream and ends every session, waiting up to `limit` for their delivery threads;
  // the service answers as CLOSED afterwards. False if a session's thread is still inside a
  // client's callback when `limit` passes.
  bool shutdown(std::chrono::milliseconds limit = std::chrono::seconds(2));

  CameraStatusRecord status();
  std::string describe();

 private:
  struct Stream {
    FrameFormat format;
    int32_t rate = 0;
    FrameMemory memory;  // invalid when StartCamera had no handle
    std::vector<uint8_t> scratch;
    std::atomic<uint32_t> frames{0};
    FrameProducer producer;
  };

  CameraResult startStream(int32_t value, const std::vector<uint8_t>& data,
                           const std::optional<NativeHandle>& handle);
  CameraResult openSession(int32_t value, const std::vector<uint8_t>& data,
                           const std::shared_ptr<IInfoCallback>& callback);
  CameraResult sendCommand(int32_t value, const std::vector<uint8_t>& data);
  CameraResult getCommand(int32_t value, std::vector<uint8_t>* data);
  void produce(Stream* stream, uint32_t frame);
  // Takes the stream out under the lock; the caller stops it outside the lock.
  std::unique_ptr<Stream> closeLocked();

  const ServiceConfig config_;
  const std::shared_ptr<SessionRegistry> sessions_;

  std::mutex mutex_;
  CameraState state_ = CameraState::kClosed;
  std::unique_ptr<Stream> stream_;
  uint64_t streamsStarted_ = 0;
  uint64_t sessionsOpened_ = 0;
};

}  // namespace securecamera
