// A session's sockets in the event loop: the control socket for the session's life, incoming
// channels between calls, the deadlines, and the hand-over of the session's end to a thread.
#include <malloc.h>
#include <sys/epoll.h>

#include <utility>

#include "socket/serving_threads.h"
#include "socket/session.h"

namespace binder_host {
namespace socket_transport {
namespace {

constexpr uint32_t kReadable = EPOLLIN | EPOLLRDHUP;
constexpr auto kNever = EventLoop::Clock::time_point::max();

}  // namespace

class Session::ControlWatch final : public EventLoop::Handler {
 public:
  explicit ControlWatch(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  void onReady(EventLoop::WatchId, uint32_t events) override {
    // Watched for its end only (the one-way queue is full): the peer closed or the session
    // ended; what the peer sent before is read at the end.
    if ((events & EPOLLIN) == 0 && (events & (EPOLLHUP | EPOLLERR)) != 0) {
      session_->end("control socket closed");
    }
    session_->controlReady();
  }
  void onDeadline(EventLoop::WatchId) override { session_->controlDeadline(); }

 private:
  const std::shared_ptr<Session> session_;
};

class Session::ChannelWatch final : public EventLoop::Handler {
 public:
  ChannelWatch(std::shared_ptr<Session> session, std::shared_ptr<Channel> channel)
      : session_(std::move(session)), channel_(std::move(channel)) {}
  void onReady(EventLoop::WatchId id, uint32_t) override {
    // The loop keeps this handler alive until the call returns.
    session_->loop_->unwatch(id);
    session_->channelReady(channel_);
  }
  void onDeadline(EventLoop::WatchId) override {
    // The peer started a frame on the channel and stopped; the end wakes the channel (EPOLLHUP),
    // and the loop lets go of it then.
    session_->violation("a frame not finished in time", "on a channel");
  }

 private:
  const std::shared_ptr<Session> session_;
  const std::shared_ptr<Channel> channel_;
};

bool Session::watchControl(bool handshakeDone) {
  std::shared_ptr<FrameSocket> control;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
  }
  if (loop_ == nullptr || control == nullptr) {
    end("no event loop for the control socket");
    return false;
  }
  control->setNonBlockingReads();
  control->setFrameTimeLimit(std::chrono::seconds(kFrameSeconds));
  welcomed_ = handshakeDone;
  const EventLoop::Clock::time_point first =
      handshakeDone ? kNever : EventLoop::Clock::now() + std::chrono::seconds(kFrameSeconds);
  helloDeadline_ = first;
  std::shared_ptr<Session> self = std::static_pointer_cast<Session>(shared_from_this());
  EventLoop::WatchId id;
  {
    // Held while the loop takes the socket, so that its handler, which may run at once, finds
    // the watch.
    std::lock_guard<std::mutex> lock(mutex_);
    id = loop_->watch(control->fd(), kReadable, std::make_shared<ControlWatch>(self));
    controlWatch_ = id;
    if (id != 0 && first != kNever) loop_->setDeadline(id, first);
  }
  if (id == 0) {
    end("the event loop refused the control socket");
    return false;
  }
  return true;
}

void Session::controlReady() {
  if (readControl()) {
    scheduleControl();
  } else {
    stopControl();
  }
}

void Session::controlDeadline() {
  const EventLoop::Clock::time_point now = EventLoop::Clock::now();
  std::shared_ptr<FrameSocket> control;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
  }
  if (!isAlive() || control == nullptr) {
    stopControl();
    return;
  }
  if (!welcomed_ && now >= helloDeadline_) {
    end("no hello in time");
    stopControl();
    return;
  }
  if (control->frameStarted() && now >= control->frameDeadline()) {
    violation("a frame not finished in time", "on the control socket");
    stopControl();
    return;
  }
  if (welcomed_ && side_ == Side::kAccepting && now >= idleCheck_) {
    const uint64_t calls = calls_.load(std::memory_order_relaxed);
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Nothing of either side is held by the other and nothing ran since the last check: the
      // peer only holds a slot.
      idle = exports_.size() == 0 && proxies_.size() == 0 && oneways_.empty() &&
             servingCalls_.load(std::memory_order_relaxed) == 0 && calls == callsAtIdleCheck_;
    }
    if (idle) {
      end("idle without references");
      stopControl();
      return;
    }
    callsAtIdleCheck_ = calls;
    idleCheck_ = now + std::chrono::seconds(kIdleSeconds);
  }
  scheduleControl();
}

void Session::scheduleControl() {
  EventLoop::Clock::time_point at = idleCheck_;
  if (!welcomed_) at = std::min(at, helloDeadline_);
  std::shared_ptr<FrameSocket> control;
  EventLoop::WatchId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
    id = controlWatch_;
  }
  if (id == 0) return;
  if (control != nullptr && control->frameStarted()) at = std::min(at, control->frameDeadline());
  loop_->setDeadline(id, at);
}

void Session::stopControl() {
  EventLoop::WatchId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = std::exchange(controlWatch_, 0);
  }
  if (id == 0) return;
  end("control socket closed");
  loop_->unwatch(id);
  // The end runs death recipients and may wait for room in the one-way queue: not on the loop.
  if (!startThread("ending", &Session::finish, nullptr)) finish(nullptr);
}

void Session::finish(std::shared_ptr<Channel>) {
  std::shared_ptr<FrameSocket> control;
  bool brokeRule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
    brokeRule = peerBrokeRule_;
  }
  if (welcomed_ && control != nullptr) {
    // The peer's objects die now, even while its last one-way calls still wait to run.
    markProxiesDead();
    if (!brokeRule) drainOneways(*control);
  }
  control.reset();
  cleanup();
}

bool Session::parkChannel(const std::shared_ptr<Channel>& channel) {
  // Read before the loop has it: from then on another thread may read the channel.
  const bool started = channel->socket.frameStarted();
  const EventLoop::Clock::time_point deadline = channel->socket.frameDeadline();
  std::shared_ptr<Session> self = std::static_pointer_cast<Session>(shared_from_this());
  EventLoop::WatchId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isAlive()) return false;
    id = loop_->watch(channel->socket.fd(), kReadable,
                      std::make_shared<ChannelWatch>(self, channel));
    channel->watch = id;
    if (id != 0 && started) loop_->setDeadline(id, deadline);
  }
  if (id == 0) {
    end("the event loop refused a channel");
    return false;
  }
  return true;
}

void Session::channelReady(const std::shared_ptr<Channel>& channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    channel->watch = 0;
    if (!isAlive()) return;
  }
  std::shared_ptr<Session> self = std::static_pointer_cast<Session>(shared_from_this());
  if (!serveOnPoolThread([self, channel] { self->serveChannel(channel); })) {
    end("no thread to serve a call");
  }
}

}  // namespace socket_transport
}  // namespace binder_host
