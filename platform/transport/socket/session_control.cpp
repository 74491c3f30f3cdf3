// A session's control socket: its reader (on the event loop's thread), the frames it carries
// (releases, new channels, channel limits, one-way transactions) and the thread that runs one-way
// transactions in order.
#include <android/binder_parcel.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "seam/platform_log.h"
#include "socket/log_throttle.h"
#include "socket/polled_calls.h"
#include "socket/session.h"
#include "socket/sys_ops.h"
#include "socket/thread_pool.h"

namespace binder_host {
namespace socket_transport {
namespace {

// One-way calls waiting for the session's one-way thread: at most this many, holding at most
// this much data (a single call may be larger than the byte bound; it then waits alone).
constexpr size_t kMaxQueuedOneways = 64;
constexpr size_t kMaxQueuedOnewayBytes = 4 * 1048576;

bool isStreamUnixSocket(int fd) {
  int type = 0;
  int domain = 0;
  socklen_t length = sizeof(type);
  if (sysOps().getSockOpt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return false;
  }
  length = sizeof(domain);
  return sysOps().getSockOpt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

}  // namespace

bool Session::readControl() {
  std::shared_ptr<FrameSocket> control;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isAlive()) return false;
    control = control_;
  }
  if (!welcomed_) {
    ReceivedFrame hello;
    // A hello carries no data: a header that announces some is refused before anything is
    // allocated for it.
    IoResult result = control->read(&hello, /*dataLimit=*/0);
    if (result == IoResult::kTimeout) return true;
    if (result != IoResult::kOk || !answerHello(hello)) {
      end("no valid hello");
      return false;
    }
    welcomed_ = true;
    helloDeadline_ = EventLoop::Clock::time_point::max();
    idleCheck_ = EventLoop::Clock::now() + std::chrono::seconds(kIdleSeconds);
    callsAtIdleCheck_ = calls_.load(std::memory_order_relaxed);
  }
  // A few frames at a time, so that one busy peer does not hold the loop; the socket stays
  // readable and the loop comes back to it.
  constexpr int kFramesPerTurn = 16;
  for (int i = 0; i < kFramesPerTurn; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!isAlive()) return false;
      if (onewayQueueFullLocked()) {
        // Read on once the one-way thread made room (onewayThread); its end is still noticed.
        controlPaused_ = true;
        loop_->rearm(controlWatch_, 0);
        return true;
      }
    }
    ReceivedFrame frame;
    IoResult result = control->read(&frame);
    if (result == IoResult::kTimeout) return true;
    if (result == IoResult::kMalformed || result == IoResult::kOverdue) {
      violation(
          result == IoResult::kOverdue ? "a frame not finished in time" : "malformed control frame",
          control->lastProblem());
      return false;
    }
    if (result == IoResult::kNoDescriptors && frame.header.type == FrameType::kNewChannel) {
      // Our own shortage: refuse that channel and keep the session.
      if (!refuseChannel()) return false;
      continue;
    }
    if (result == IoResult::kNoDescriptors) {
      outOfDescriptors("a control frame");
      return false;
    }
    if (result != IoResult::kOk || !handleControlFrame(frame)) {
      end("control socket closed");
      return false;
    }
  }
  return isAlive();
}

bool Session::onewayQueueFullLocked() const {
  return oneways_.size() >= kMaxQueuedOneways || onewayBytes_ >= kMaxQueuedOnewayBytes;
}

void Session::drainOneways(FrameSocket& control) {
  // The socket is shut down: what the peer wrote before is still read, then the read ends at
  // once, whether the peer is gone or not. Frames other than one-way calls no longer matter.
  for (;;) {
    ReceivedFrame frame;
    if (control.read(&frame) != IoResult::kOk) return;
    if (frame.header.isTransaction() && !takeOneway(frame, /*afterEnd=*/true)) return;
  }
}

namespace {

// This process's shortage of descriptors, said once a second at most: the clients that keep
// asking for channels meanwhile cannot flood the log.
LogThrottle& shortageLog() {
  static LogThrottle* throttle = new LogThrottle();
  return *throttle;
}

}  // namespace

void Session::outOfDescriptors(const char* what) {
  if (shortageLog().allow()) {
    logLine(
        "out of descriptors: cannot take the descriptors of %s of pid %d; ending its session "
        "(%llu more shortages since the last line)",
        what, static_cast<int>(peer_.pid),
        static_cast<unsigned long long>(shortageLog().takeSuppressed()));
  }
  end("out of descriptors");
}

bool Session::refuseChannel() {
  if (shortageLog().allow()) {
    logLine(
        "out of descriptors: refused a new channel of pid %d (its session goes on; %llu more "
        "shortages since the last line)",
        static_cast<int>(peer_.pid),
        static_cast<unsigned long long>(shortageLog().takeSuppressed()));
  }
  if (writeControl(bareFrame(FrameType::kChannelRefused, 0, 0, 0)) != IoResult::kOk) {
    end("control socket closed");
    return false;
  }
  return true;
}

bool Session::channelRefused(Channel& channel) {
  if (!channel.outgoing || channel.answered) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // The channel closed before any answer: the peer either refused it (kChannelRefused follows
  // on the control socket) or is gone (the control socket closes too).
  channelFreed_.wait(lock, [this] { return !isAlive() || refusedChannels_ > 0; });
  if (!isAlive()) return false;
  --refusedChannels_;
  --outgoingChannels_;
  // The peer is short of descriptors: the next channel is asked for after a pause that doubles
  // with every refusal in a row (10 ms up to 1 s), so that callers that retry at once do not
  // keep it busy refusing.
  refusedInARow_ = std::min<uint32_t>(refusedInARow_ + 1, 16);
  const auto pause = std::chrono::milliseconds(
      std::min<int64_t>(int64_t{10} << std::min<uint32_t>(refusedInARow_ - 1, 7), 1000));
  nextChannelAsk_ = std::chrono::steady_clock::now() + pause;
  for (auto it = allChannels_.begin(); it != allChannels_.end(); ++it) {
    if (it->get() == &channel) {
      allChannels_.erase(it);
      break;
    }
  }
  return true;
}

void Session::onewayThread(std::shared_ptr<Channel>) {
  const CallerIdentity identity = caller();
  for (;;) {
    std::unique_ptr<Oneway> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      onewayChanged_.wait(lock, [this] { return !oneways_.empty() || !isAlive(); });
      // After the end the calls that arrived before it still run; a call the end's thread
      // reads later starts a new thread.
      if (oneways_.empty()) {
        onewayThreadRunning_ = false;
        return;
      }
      work = std::move(oneways_.front());
      oneways_.pop_front();
      onewayBytes_ -= work->size;
      if (controlPaused_ && !onewayQueueFullLocked()) {
        controlPaused_ = false;
        if (controlWatch_ != 0) loop_->rearm(controlWatch_, EPOLLIN | EPOLLRDHUP);
      }
    }
    onewayChanged_.notify_all();
    AParcel* out = AParcel_create();
    if (out != nullptr) {
      CallSlot slot;  // one-way calls count among the calls that run at once
      runServed([&] {
        deliverIncoming(work->target, work->code, work->parcel, out, work->flags, identity);
      });
      AParcel_delete(out);
    }
  }
}

bool Session::takeOneway(ReceivedFrame& frame, bool afterEnd) {
  const FrameHeader& header = frame.header;
  if ((header.flags & FLAG_ONEWAY) == 0) {
    violation("a two-way transaction on the control socket", "");
    return false;
  }
  auto work = std::make_unique<Oneway>();
  work->code = header.code;
  work->flags = header.flags;
  work->parcel = AParcel_create();
  if (work->parcel == nullptr) {
    end("out of memory");
    return false;
  }
  if (!decode(frame, work->parcel)) return false;
  if (header.target == 0) return true;  // the root object takes no one-way calls
  work->target = findTarget(header.target);
  if (work->target == nullptr) return false;
  bool startWorker = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Bounded: after the end the reader waits for the earlier calls to run; before it, the loop
    // stops reading while the queue is full (readControl), so a call it read is queued.
    if (afterEnd) {
      onewayChanged_.wait(lock, [this, &header] {
        return oneways_.empty() || (oneways_.size() < kMaxQueuedOneways &&
                                    onewayBytes_ + header.dataSize <= kMaxQueuedOnewayBytes);
      });
    }
    if (peerBrokeRule_) return false;
    work->size = header.dataSize;
    onewayBytes_ += work->size;
    oneways_.push_back(std::move(work));
    if (!onewayThreadRunning_) {
      onewayThreadRunning_ = true;
      startWorker = true;
    }
  }
  onewayChanged_.notify_all();
  if (startWorker && !startThread("oneway", &Session::onewayThread, nullptr)) {
    end("no thread for one-way calls");
    return false;
  }
  return true;
}

// ---- Control messages ---------------------------------------------------------------------

IoResult Session::writeControl(const OutgoingFrame& frame) {
  std::shared_ptr<FrameSocket> control;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
  }
  if (control == nullptr) return IoResult::kClosed;
  if (!EventLoop::onLoopThread()) {
    std::lock_guard<std::mutex> writing(controlWriteMutex_);
    return control->write(frame);
  }
  // The loop serves every session: it never waits for a peer that does not read what it is
  // sent. Another writer holds the socket only while the peer takes its frame: the loop waits
  // 100 ms at most for it.
  std::unique_lock<std::mutex> writing(controlWriteMutex_, std::try_to_lock);
  for (int waited = 0; !writing.owns_lock() && waited < 100; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writing.try_lock();
  }
  IoResult result =
      writing.owns_lock() ? control->write(frame, /*mayWait=*/false) : IoResult::kTimeout;
  if (result == IoResult::kTimeout) {
    violation("the peer does not read its control socket", "");
    result = IoResult::kClosed;
  }
  return result;
}

bool Session::handleControlFrame(ReceivedFrame& frame) {
  const FrameHeader& header = frame.header;
  switch (header.type) {
    case FrameType::kRelease: {
      std::vector<AIBinder*> toRelease;
      bool known;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        known = exports_.release(header.target, header.code, header.flags, &toRelease);
      }
      releaseAll(toRelease);
      if (!known) violation("release of an object the peer does not hold", "");
      return known;
    }
    case FrameType::kNewChannel: {
      auto channel = std::make_shared<Channel>(frame.fds.release(0));
      if (!isStreamUnixSocket(channel->socket.fd())) {
        violation("a new channel that is not a Unix stream socket", "");
        return false;
      }
      bool accepted = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isAlive()) return false;
        if (incomingChannels_ < localLimit_) {
          ++incomingChannels_;
          allChannels_.push_back(channel);
          accepted = true;
        }
      }
      if (!accepted) {
        violation("more channels than this side serves", "");
        return false;
      }
      // A serving thread waits this long on the channel for the next call before it gives the
      // channel to the loop; a frame must be whole in kFrameSeconds.
      timeval linger{0, kChannelLingerMs * 1000};
      sysOps().setSockOpt(channel->socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof(linger));
      channel->socket.setFrameTimeLimit(std::chrono::seconds(kFrameSeconds));
      return parkChannel(channel);
    }
    case FrameType::kChannelRefused: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++refusedChannels_;
      }
      channelFreed_.notify_all();
      return true;
    }
    case FrameType::kChannelLimit: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        peerLimit_ = std::max(peerLimit_, std::min(header.flags, kMaxChannelLimit));
      }
      channelFreed_.notify_all();
      return true;
    }
    case FrameType::kRegionReturn: {
      std::shared_ptr<SendRegion> region;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        region = sendRegion_;
      }
      if (region == nullptr || !region->release(static_cast<uint32_t>(header.target))) {
        violation("return of a place in the shared region the peer does not hold", "");
        return false;
      }
      return true;
    }
    case FrameType::kTransaction:
    case FrameType::kSharedTransaction:
      return takeOneway(frame, /*afterEnd=*/false);
    case FrameType::kReply:
    case FrameType::kSharedReply:
    case FrameType::kHello:
    case FrameType::kWelcome:
      break;
  }
  violation("unexpected frame on the control socket", "");
  return false;
}

void Session::raiseLocalLimit(uint32_t limit) {
  limit = std::min(limit, kMaxChannelLimit);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isAlive() || limit <= localLimit_) return;
    localLimit_ = limit;
  }
  if (writeControl(bareFrame(FrameType::kChannelLimit, 0, limit, 0)) != IoResult::kOk) {
    end("control socket closed");
  }
}

void Session::proxyReleased(ObjectId target, const AIBinder* proxy) {
  uint64_t receipts = 0;
  uint64_t sentBack = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!proxies_.released(target, proxy, &receipts, &sentBack) || !isAlive()) return;
  }
  // Counts travel as u32; a (theoretical) larger count goes in several releases.
  while (receipts > 0 || sentBack > 0) {
    uint32_t r = static_cast<uint32_t>(std::min<uint64_t>(receipts, UINT32_MAX));
    uint32_t s = static_cast<uint32_t>(std::min<uint64_t>(sentBack, UINT32_MAX));
    receipts -= r;
    sentBack -= s;
    if (writeControl(bareFrame(FrameType::kRelease, r, s, target)) != IoResult::kOk) {
      end("control socket closed");
      return;
    }
  }
}

}  // namespace socket_transport
}  // namespace binder_host
