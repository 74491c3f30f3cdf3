// A session's control socket: its reader thread, the frames it carries (releases, new channels,
// channel limits, one-way transactions) and the thread that runs one-way transactions in order.
#include <android/binder_parcel.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "seam/platform_log.h"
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

void Session::controlThread(std::shared_ptr<Channel>) {
  std::shared_ptr<FrameSocket> control;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
  }
  bool ready = control != nullptr && (side_ == Side::kConnecting || handshakeAsAcceptor(*control));
  while (ready && isAlive()) {
    if (side_ == Side::kAccepting && !awaitControl(*control)) {
      end("idle without references");
      break;
    }
    ReceivedFrame frame;
    IoResult result = control->read(&frame);
    if (result == IoResult::kMalformed) {
      violation("malformed control frame", control->lastProblem());
      break;
    }
    if (result == IoResult::kNoDescriptors && frame.header.type == FrameType::kNewChannel) {
      // Our own shortage: refuse that channel and keep the session.
      if (!refuseChannel()) break;
      continue;
    }
    if (result == IoResult::kNoDescriptors) {
      outOfDescriptors("a control frame");
      break;
    }
    if (result != IoResult::kOk) break;
    if (!handleControlFrame(frame)) break;
  }
  end("control socket closed");
  if (ready) {
    // The peer's objects die now, even while its last one-way calls still wait to run.
    markProxiesDead();
    bool brokeRule;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      brokeRule = peerBrokeRule_;
    }
    if (!brokeRule) drainOneways(*control);
  }
  control.reset();
  cleanup();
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

void Session::outOfDescriptors(const char* what) {
  logLine("out of descriptors: cannot take the descriptors of %s of pid %d; ending its session",
          what, static_cast<int>(peer_.pid));
  end("out of descriptors");
}

bool Session::refuseChannel() {
  logLine("out of descriptors: refused a new channel of pid %d (its session goes on)",
          static_cast<int>(peer_.pid));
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
  for (auto it = allChannels_.begin(); it != allChannels_.end(); ++it) {
    if (it->get() == &channel) {
      allChannels_.erase(it);
      break;
    }
  }
  return true;
}

bool Session::awaitControl(FrameSocket& control) {
  for (;;) {
    pollfd watched{control.fd(), POLLIN, 0};
    int ready = sysOps().poll(&watched, 1, kIdleSeconds * 1000);
    if (ready != 0) return true;  // something to read, or an error the read will report
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing of either side is held by the other and nothing runs: the peer only holds a slot.
    if (exports_.size() == 0 && proxies_.size() == 0 && oneways_.empty() &&
        servingCalls_.load(std::memory_order_relaxed) == 0) {
      return false;
    }
  }
}

void Session::onewayThread(std::shared_ptr<Channel>) {
  const CallerIdentity identity = caller();
  for (;;) {
    std::unique_ptr<Oneway> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      onewayChanged_.wait(lock, [this] { return !oneways_.empty() || !isAlive(); });
      // After the end the calls that arrived before it still run; a call the control thread
      // reads later starts a new thread.
      if (oneways_.empty()) {
        onewayThreadRunning_ = false;
        return;
      }
      work = std::move(oneways_.front());
      oneways_.pop_front();
      onewayBytes_ -= work->size;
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
    // Bounded: a peer that floods us waits for its earlier calls to run, also after the end.
    onewayChanged_.wait(lock, [this, &header, afterEnd] {
      bool room = oneways_.empty() || (oneways_.size() < kMaxQueuedOneways &&
                                       onewayBytes_ + header.dataSize <= kMaxQueuedOnewayBytes);
      return room || (!afterEnd && !isAlive());
    });
    // Ended during the wait: this call arrived whole and is held already, so it is queued (one
    // over the bound at most) and the rest is read after the end, with the bound again.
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
  std::lock_guard<std::mutex> writing(controlWriteMutex_);
  return control->write(frame);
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
      if (!startThread("channel", &Session::channelThread, channel)) {
        end("no thread for a new channel");
        return false;
      }
      return true;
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
