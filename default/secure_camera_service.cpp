#include "secure_camera_service.h"

#include <android/binder_ibinder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <utility>

#include <securecamera/protocol.h>

#include "frame_report.h"
#include "little_endian.h"
#include "service_commands.h"
#include "shared_frame.h"

namespace securecamera {

namespace {

ndk::ScopedAStatus answer(int32_t* result, CameraResult code) {
  *result = toInt(code);
  return ndk::ScopedAStatus::ok();
}

bool validFormat(const FrameFormat& f) {
  // The sides are checked first, and && stops there, so bytes() is computed only for sides within
  // their limits.
  return f.width >= 1 && f.width <= kMaxWidth && f.height >= 1 && f.height <= kMaxHeight &&
         f.bytes() <= kMaxFrameBytes;
}

// The stream's format: from the handle's ints {width, height}, else from `data` (8 bytes,
// little-endian width and height), else the default. Both may be given if they agree.
CameraResult chooseFormat(const std::vector<uint8_t>& data,
                          const std::optional<NativeHandle>& handle, FrameFormat* out) {
  std::optional<FrameFormat> fromData;
  // For example, the bytes 80 02 00 00 e0 01 00 00 give 640x480. Empty data is allowed and leaves
  // the choice to the handle or the default; any other length is refused.
  if (data.size() == 8) {
    fromData = FrameFormat{readU32(data.data()), readU32(data.data() + 4)};
  } else if (!data.empty()) {
    return CameraResult::kBadArgument;
  }
  std::optional<FrameFormat> fromHandle;
  if (handle.has_value()) {
    if (handle->ints.size() == 2) {
      // The sign is checked before the cast, which would turn -1 into 4294967295. A handle without
      // ints is accepted too: it then brings only its descriptor, and the size comes from
      // elsewhere.
      if (handle->ints[0] <= 0 || handle->ints[1] <= 0) return CameraResult::kBadArgument;
      fromHandle = FrameFormat{static_cast<uint32_t>(handle->ints[0]),
                               static_cast<uint32_t>(handle->ints[1])};
    } else if (!handle->ints.empty()) {
      return CameraResult::kBadArgument;
    }
  }
  if (fromData && fromHandle && !(*fromData == *fromHandle)) return CameraResult::kBadArgument;
  FrameFormat f = fromHandle ? *fromHandle
                  : fromData ? *fromData
                             : FrameFormat{kDefaultWidth, kDefaultHeight};
  if (!validFormat(f)) return CameraResult::kBadArgument;
  *out = f;
  return CameraResult::kOk;
}

}  // namespace

SecureCameraService::SecureCameraService(ServiceConfig config)
    : config_(config), sessions_(std::make_shared<SessionRegistry>()) {}

SecureCameraService::~SecureCameraService() {
  shutdown();
}

ndk::ScopedAStatus SecureCameraService::InitCameraHal(int32_t* result) {
  // Reaping comes before mutex_ is taken, here and in the other operations, so the registry's
  // clean-up does not run under the service's lock.
  sessions_->reap();
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != CameraState::kClosed) return answer(result, CameraResult::kWrongState);
  state_ = CameraState::kReady;
  return answer(result, CameraResult::kOk);
}

ndk::ScopedAStatus SecureCameraService::StartCamera(int32_t value, const std::vector<uint8_t>& data,
                                                    const std::optional<NativeHandle>& handle,
                                                    int32_t* result) {
  sessions_->reap();
  return answer(result, startStream(value, data, handle));
}

CameraResult SecureCameraService::startStream(int32_t value, const std::vector<uint8_t>& data,
                                              const std::optional<NativeHandle>& handle) {
  // Held to the end, so of two simultaneous calls only one can start a stream; the other then
  // finds kStreaming. Members change only after the producer has started, so every earlier return
  // leaves the state at kReady and frees the partly built stream.
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != CameraState::kReady) return CameraResult::kWrongState;
  if (value != 0 && (value < kMinRate || value > kMaxRate)) return CameraResult::kBadArgument;
  FrameFormat format;
  CameraResult r = chooseFormat(data, handle, &format);
  if (r != CameraResult::kOk) return r;

  std::unique_ptr<Stream> stream(new (std::nothrow) Stream);
  if (stream == nullptr) return CameraResult::kNoResources;
  if (handle.has_value()) {
    // The dispatcher closes the handle's descriptors after this call; the mapping outlives them.
    if (handle->fds.empty() || handle->fds[0].get() < 0) return CameraResult::kBadHandle;
    // The mapping is requested for the size that this format needs in the shared layout, which is
    // why the format has to be settled first.
    r = FrameMemory::map(handle->fds[0].get(), sharedBufferBytes(format), &stream->memory);
    if (r != CameraResult::kOk) return r;
  }
  stream->format = format;
  stream->rate = value == 0 ? config_.defaultRate : value;
  try {
    // The buffer must have its full size before the producer starts, because produce() writes to
    // it without a lock and does not resize it.
    stream->scratch.resize(format.bytes());
  } catch (const std::bad_alloc&) {
    return CameraResult::kNoResources;
  }
  // Moving the unique_ptr into stream_ below changes the owner but not the object's address, so
  // the pointer captured by the handler stays valid.
  Stream* raw = stream.get();
  if (!stream->producer.start(stream->rate, [this, raw](uint32_t frame) { produce(raw, frame); })) {
    return CameraResult::kNoResources;
  }
  stream_ = std::move(stream);
  state_ = CameraState::kStreaming;
  ++streamsStarted_;
  return CameraResult::kOk;
}

// Runs on the stream's producer thread. The stream outlives its producer, so `stream` is valid
// here without the service's lock.
void SecureCameraService::produce(Stream* stream, uint32_t frame) {
  // The frame is built in private memory and its checksum taken there, so the checksum does not
  // depend on what the client does to the shared buffer.
  fillPattern(stream->format, frame, stream->scratch.data(), stream->scratch.size());
  uint32_t checksum = frameChecksum(stream->scratch.data(), stream->scratch.size());
  if (stream->memory.valid()) {
    writeSharedFrame(stream->memory.data(), stream->format, frame, stream->scratch.data(),
                     checksum);
  }
  // Stored after the shared buffer is written; the release pairs with the acquire loads in
  // getCommand() and status(), so the number read there belongs to a frame already made.
  stream->frames.store(frame, std::memory_order_release);
  FrameReport report;
  report.frame = frame;
  report.checksum = checksum;
  report.format = stream->format;
  sessions_->broadcast(report);
  // Reaping once per frame means that ended sessions do not have to wait for another client call
  // while a stream runs.
  sessions_->reap();
}

ndk::ScopedAStatus SecureCameraService::InitCameraTa(int32_t value,
                                                     const std::vector<uint8_t>& data,
                                                     const std::shared_ptr<IInfoCallback>& callback,
                                                     int32_t* result) {
  sessions_->reap();
  return answer(result, openSession(value, data, callback));
}

CameraResult SecureCameraService::openSession(int32_t value, const std::vector<uint8_t>& data,
                                              const std::shared_ptr<IInfoCallback>& callback) {
  // value becomes the session's frame budget, where 0 means no limit. A negative one is refused
  // because the later cast to unsigned would make it a huge budget.
  if (value < 0 || data.size() > kMaxLabelBytes || callback == nullptr) {
    return CameraResult::kBadArgument;
  }
  std::string label(data.begin(), data.end());
  for (char& c : label) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  }
  {
    // The lock covers only this check and is released before the registry opens the session, which
    // is why the state is read again afterwards.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == CameraState::kClosed) return CameraResult::kWrongState;
  }
  uint64_t id = 0;
  CameraResult r = sessions_->open(AIBinder_getCallingPid(), AIBinder_getCallingUid(),
                                   std::move(label), static_cast<uint32_t>(value), callback, &id);
  if (r == CameraResult::kOk) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the second check, so the total includes a session that is ended again at
    // once.
    ++sessionsOpened_;
    // EndCamera may have run while the session opened; it must not outlive the HAL.
    if (state_ == CameraState::kClosed) {
      sessions_->end(id);
      return CameraResult::kWrongState;
    }
  }
  return r;
}

ndk::ScopedAStatus SecureCameraService::EndCamera(int32_t* result) {
  std::unique_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == CameraState::kClosed) return answer(result, CameraResult::kWrongState);
    stream = closeLocked();
  }
  // The producer is stopped before the sessions are ended, so this stream broadcasts no more
  // reports once endAll() runs. The stream is already out of stream_, so other calls see kClosed
  // while this one waits for the last frame.
  if (stream != nullptr) stream->producer.stop();
  stream.reset();
  sessions_->endAll();
  sessions_->reap();
  return answer(result, CameraResult::kOk);
}

std::unique_ptr<SecureCameraService::Stream> SecureCameraService::closeLocked() {
  // State and stream change under one lock, so no caller can see kStreaming without a stream. If
  // there was no stream the result is null, which both callers check.
  state_ = CameraState::kClosed;
  return std::move(stream_);
}

bool SecureCameraService::shutdown(std::chrono::milliseconds limit) {
  std::unique_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike EndCamera, this does not refuse kClosed, so it can be repeated: the destructor calls
    // it again after main() has done so, and then finds no stream to stop.
    stream = closeLocked();
  }
  if (stream != nullptr) stream->producer.stop();
  stream.reset();
  sessions_->endAll();
  // The sessions have been told to end by now; the result says whether they did so within the
  // limit, and main() decides from it how to exit.
  return sessions_->drain(limit);
}

ndk::ScopedAStatus SecureCameraService::SendData(int32_t value, const std::vector<uint8_t>& data,
                                                 int32_t* result) {
  sessions_->reap();
  return answer(result, sendCommand(value, data));
}

CameraResult SecureCameraService::sendCommand(int32_t value, const std::vector<uint8_t>& data) {
  // value can be any integer from the client; one that matches no case passes the switch and is
  // answered with kUnknownCommand.
  switch (static_cast<SendCommand>(value)) {
    case SendCommand::kSetRate: {
      if (data.size() != 4) return CameraResult::kBadArgument;
      uint32_t rate = readU32(data.data());
      // Compared as unsigned, so the bytes ff ff ff ff are a very large rate and refused, rather
      // than -1. The bytes 0f 00 00 00 ask for 15 frames per second.
      if (rate < static_cast<uint32_t>(kMinRate) || rate > static_cast<uint32_t>(kMaxRate)) {
        return CameraResult::kBadArgument;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != CameraState::kStreaming) return CameraResult::kWrongState;
      // The rate is kept twice: this copy is what status() reports, while the producer's own copy
      // sets the pace. Both change under mutex_, so two concurrent calls cannot leave them
      // different.
      stream_->rate = static_cast<int32_t>(rate);
      stream_->producer.setRate(stream_->rate);
      return CameraResult::kOk;
    }
    case SendCommand::kStore: {
      if (data.size() > kMaxStoredBytes) return CameraResult::kBadArgument;
      // The session is found by the calling process, so a client names no session id and reaches
      // only one of its own. The shared_ptr keeps the session alive here even if it is ended
      // meanwhile.
      std::shared_ptr<CameraSession> session = sessions_->findByPid(AIBinder_getCallingPid());
      if (session == nullptr) return CameraResult::kNoSession;
      session->store(data);
      return CameraResult::kOk;
    }
    case SendCommand::kCloseSession: {
      if (!data.empty()) return CameraResult::kBadArgument;
      if (!sessions_->endForPid(AIBinder_getCallingPid())) return CameraResult::kNoSession;
      sessions_->reap();
      return CameraResult::kOk;
    }
  }
  return CameraResult::kUnknownCommand;
}

ndk::ScopedAStatus SecureCameraService::GetData(int32_t value, std::vector<uint8_t>* data,
                                                int32_t* result) {
  sessions_->reap();
  CameraResult r = getCommand(value, data);
  // data carries the wanted length in and the answer out, so on failure it is emptied; otherwise
  // the caller would get its own bytes back.
  if (r != CameraResult::kOk) data->clear();
  return answer(result, r);
}

CameraResult SecureCameraService::getCommand(int32_t value, std::vector<uint8_t>* data) {
  // Read before any case overwrites data. It is an upper limit: asking for 16 bytes returns the
  // first 16 of a longer answer, and asking for more than there is returns the whole answer
  // without padding.
  const size_t wanted = data->size();
  switch (static_cast<GetCommand>(value)) {
    case GetCommand::kGetFrame: {
      FrameFormat format;
      uint32_t frame = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != CameraState::kStreaming) return CameraResult::kWrongState;
        // Format and number are copied under the lock and the frame is rebuilt without it, so a
        // large frame does not block other calls and the stream may end in the meantime.
        format = stream_->format;
        frame = stream_->frames.load(std::memory_order_acquire);
      }
      // Frames are numbered from 1, so 0 means that the stream has started but its first frame,
      // due one period later, is not finished yet.
      if (frame == 0) return CameraResult::kNoFrame;
      // Frames are deterministic: the latest one is made again rather than kept. It goes out in
      // the shared buffer's layout, so the bytes say which frame they are.
      std::vector<uint8_t> pixels = makePattern(format, frame);
      data->assign(sharedBufferBytes(format), 0);
      writeSharedFrame(data->data(), format, frame, pixels.data(),
                       frameChecksum(pixels.data(), pixels.size()));
      data->resize(std::min(wanted, data->size()));
      return CameraResult::kOk;
    }
    case GetCommand::kGetStatus: {
      std::vector<uint8_t> record = status().encode();
      record.resize(std::min(wanted, record.size()));
      *data = std::move(record);
      return CameraResult::kOk;
    }
    case GetCommand::kGetStored: {
      std::shared_ptr<CameraSession> session = sessions_->findByPid(AIBinder_getCallingPid());
      if (session == nullptr) return CameraResult::kNoSession;
      std::vector<uint8_t> stored = session->stored();
      stored.resize(std::min(wanted, stored.size()));
      *data = std::move(stored);
      return CameraResult::kOk;
    }
  }
  return CameraResult::kUnknownCommand;
}

CameraStatusRecord SecureCameraService::status() {
  CameraStatusRecord r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    r.state = state_;
    // Without a stream these fields keep the record's initial values.
    if (stream_ != nullptr) {
      r.width = stream_->format.width;
      r.height = stream_->format.height;
      r.rate = static_cast<uint32_t>(stream_->rate);
      r.framesProduced = stream_->frames.load(std::memory_order_acquire);
      r.sharedBufferBytes = static_cast<uint32_t>(stream_->memory.size());
    }
  }
  // The session counts are read after the lock is released, so they can be slightly newer than the
  // stream's fields.
  r.sessions = static_cast<uint32_t>(sessions_->openCount());
  r.sessionsEnding = static_cast<uint32_t>(sessions_->endingCount());
  return r;
}

std::string SecureCameraService::describe() {
  sessions_->reap();
  CameraStatusRecord s = status();
  uint64_t streams = 0;
  uint64_t opened = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    streams = streamsStarted_;
    opened = sessionsOpened_;
  }
  std::string out;
  char line[256];
  auto add = [&](int n) {
    if (n > 0) out.append(line, std::min(static_cast<size_t>(n), sizeof(line) - 1));
  };
  add(std::snprintf(line, sizeof(line),
                    "secure camera (reference service)\n  state: %s\n  pid: %d\n",
                    cameraStateName(s.state), static_cast<int>(getpid())));
  if (s.state == CameraState::kStreaming) {
    add(std::snprintf(line, sizeof(line),
                      "  stream: %ux%u at %u fps, %u frames, shared buffer %s (%u bytes)\n",
                      s.width, s.height, s.rate, s.framesProduced,
                      s.sharedBufferBytes != 0 ? "mapped" : "none", s.sharedBufferBytes));
  } else {
    add(std::snprintf(line, sizeof(line), "  stream: none\n"));
  }
  add(std::snprintf(line, sizeof(line), "  sessions: %u open (at most %u), %u ending\n", s.sessions,
                    kMaxSessions, s.sessionsEnding));
  for (const SessionSnapshot& snap : sessions_->snapshot()) {
    const SessionIdentity& id = snap.identity;
    add(std::snprintf(
        line, sizeof(line),
        "    session %llu: pid %d uid %u label \"%s\": %llu frames reported, %llu dropped, "
        "%llu failed, last frame %u, budget %u, death link %s\n",
        static_cast<unsigned long long>(id.id), static_cast<int>(id.pid),
        static_cast<unsigned>(id.uid), id.label.c_str(),
        static_cast<unsigned long long>(snap.stats.reported),
        static_cast<unsigned long long>(snap.stats.dropped),
        static_cast<unsigned long long>(snap.stats.failed), snap.stats.lastFrame, id.frameBudget,
        snap.deathLinked ? "yes" : "no (local callback)"));
  }
  add(std::snprintf(line, sizeof(line),
                    "  totals: %llu streams started, %llu sessions opened, %llu ended by client "
                    "death\n",
                    static_cast<unsigned long long>(streams),
                    static_cast<unsigned long long>(opened),
                    static_cast<unsigned long long>(sessions_->deathCount())));
  return out;
}

binder_status_t SecureCameraService::dump(int fd, const char** args, uint32_t numArgs) {
  return runDump(*this, fd, args, numArgs);
}

binder_status_t SecureCameraService::handleShellCommand(int in, int out, int err, const char** argv,
                                                        uint32_t argc) {
  return runShellCommand(*this, in, out, err, argv, argc);
}

}  // namespace securecamera
