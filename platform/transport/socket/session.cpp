// A session's life: connecting or accepting, the handshake, and its end.
#include "socket/session.h"

#include <android/binder_parcel.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "seam/allocator_trim.h"
#include "seam/platform_log.h"
#include "seam/platform_thread.h"
#include "socket/sys_ops.h"
#include "socket/thread_pool.h"
#include "socket/unix_address.h"

namespace binder_host {
namespace socket_transport {
namespace {

constexpr int kHandshakeTimeoutSeconds = 5;

void setReceiveTimeout(int fd, int seconds) {
  timeval timeout{seconds, 0};
  sysOps().setSockOpt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

// Puts this side's receive region, when it has one, on a hello or welcome: one descriptor
// (`*fd`, which must live until the frame is written) and the region's size as `target`.
void offerRegion(const ReceiveRegion* region, int* fd, OutgoingFrame* frame) {
  if (region == nullptr) return;
  *fd = region->fd();
  frame->header.fdCount = 1;
  frame->header.target = region->size();
  frame->fds = fd;
}

int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool debugEnabled() {
  static const bool enabled = std::getenv("BINDER_SOCKET_DEBUG") != nullptr;
  return enabled;
}

}  // namespace

void Session::releaseAll(const std::vector<AIBinder*>& binders) {
  for (AIBinder* binder : binders) AIBinder_decStrong(binder);
}

Session::Oneway::~Oneway() {
  if (parcel != nullptr) AParcel_delete(parcel);
  if (target != nullptr) AIBinder_decStrong(target);
}

Session::Session(Private, Side side, std::shared_ptr<FrameSocket> control,
                 const PeerCredentials& peer, RootProvider root, std::function<void()> onEnd)
    : side_(side),
      peer_(peer),
      root_(std::move(root)),
      onEnd_(std::move(onEnd)),
      lastCallSeconds_(steadySeconds()),
      loop_(EventLoop::get()),
      control_(std::move(control)) {}

Session::~Session() = default;

// ---- Starting -----------------------------------------------------------------------------

binder_status_t Session::connect(const std::string& path, uint32_t localLimit,
                                 std::function<void()> onEnd, std::shared_ptr<Session>* session,
                                 const ServiceTrust& trusted) {
  int fd = connectUnix(path);
  if (fd < 0) {
    if (errno == ENAMETOOLONG) return STATUS_BAD_VALUE;
    if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
      return STATUS_NO_MEMORY;
    }
    return STATUS_NAME_NOT_FOUND;
  }
  PeerCredentials peer;
  if (!peerCredentials(fd, &peer) || !(trusted ? trusted(peer) : serviceAllowed(peer))) {
    sysOps().close(fd);
    return STATUS_PERMISSION_DENIED;
  }
  auto control = std::make_shared<FrameSocket>(fd, FrameSocket::ReadMode::kExact);
  localLimit = std::min(localLimit, kMaxChannelLimit);
  setReceiveTimeout(fd, kHandshakeTimeoutSeconds);
  // Without a region of our own (no memfd could be made) the service sends everything on the
  // sockets.
  std::shared_ptr<ReceiveRegion> region = ReceiveRegion::create();
  OutgoingFrame hello = bareFrame(FrameType::kHello, kProtocolVersion, localLimit, 0);
  int regionFd = -1;
  offerRegion(region.get(), &regionFd, &hello);
  // A service that refuses this client may have answered and closed before the hello arrives:
  // its answer is still there to read.
  IoResult sent = control->write(hello);
  if (region != nullptr) region->closeFd();
  ReceivedFrame welcome;
  if (control->read(&welcome) != IoResult::kOk || welcome.header.type != FrameType::kWelcome) {
    return STATUS_DEAD_OBJECT;
  }
  binder_status_t status = static_cast<binder_status_t>(welcome.header.code);
  if (status != STATUS_OK) return status;
  if (sent != IoResult::kOk) return STATUS_DEAD_OBJECT;
  setReceiveTimeout(fd, 0);

  auto made = std::make_shared<Session>(Private{}, Side::kConnecting, control, peer, nullptr,
                                        std::move(onEnd));
  made->peerLimit_ = std::min(welcome.header.flags, kMaxChannelLimit);
  made->localLimit_ = localLimit;
  made->receiveRegion_ = region;
  if (!made->adoptPeerRegion(welcome)) {
    made->onEnd_ = nullptr;
    return STATUS_DEAD_OBJECT;
  }
  if (!made->watchControl(/*handshakeDone=*/true)) {
    made->onEnd_ = nullptr;
    made->finish(nullptr);
    return STATUS_NO_MEMORY;
  }
  *session = std::move(made);
  return STATUS_OK;
}

std::shared_ptr<Session> Session::accept(int fd, const PeerCredentials& peer, RootProvider root,
                                         std::function<void()> onEnd) {
  auto control = std::make_shared<FrameSocket>(fd, FrameSocket::ReadMode::kExact);
  auto made = std::make_shared<Session>(Private{}, Side::kAccepting, std::move(control), peer,
                                        std::move(root), std::move(onEnd));
  made->localLimit_ = std::min(kAcceptedChannelLimit, callLimit());
  if (!made->watchControl(/*handshakeDone=*/false)) {
    made->onEnd_ = nullptr;
    made->finish(nullptr);
    return nullptr;
  }
  return made;
}

void Session::refuse(int fd, binder_status_t status) {
  FrameSocket control(fd, FrameSocket::ReadMode::kExact);
  // A fresh socket's buffer takes the 32 bytes at once; the client reads them even after the
  // close (and finds its own hello refused).
  control.write(bareFrame(FrameType::kWelcome, static_cast<uint32_t>(status), 0, 0));
}

bool Session::startThread(const char* role, void (Session::*body)(std::shared_ptr<Channel>),
                          std::shared_ptr<Channel> channel) {
  std::shared_ptr<Session> self = std::static_pointer_cast<Session>(shared_from_this());
  return startPlatformThread(
      role, [self, body, channel]() mutable { ((*self).*body)(std::move(channel)); });
}

bool Session::answerHello(ReceivedFrame& hello) {
  binder_status_t status = STATUS_OK;
  if (hello.header.type != FrameType::kHello || hello.header.code != kProtocolVersion) {
    status = STATUS_BAD_VALUE;
  }
  if (status == STATUS_OK && !adoptPeerRegion(hello)) return false;
  std::shared_ptr<ReceiveRegion> region = status == STATUS_OK ? ReceiveRegion::create() : nullptr;
  uint32_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status == STATUS_OK) peerLimit_ = std::min(hello.header.flags, kMaxChannelLimit);
    limit = localLimit_;
    receiveRegion_ = region;
    if (region != nullptr && sendRegion_ != nullptr) sendRegion_->readReturnsFrom(region);
  }
  OutgoingFrame welcome = bareFrame(FrameType::kWelcome, static_cast<uint32_t>(status),
                                    status == STATUS_OK ? limit : 0, 0);
  int regionFd = -1;
  offerRegion(region.get(), &regionFd, &welcome);
  IoResult sent = writeControl(welcome);
  if (region != nullptr) region->closeFd();
  if (sent != IoResult::kOk || status != STATUS_OK) {
    if (status == STATUS_PERMISSION_DENIED) {
      logLine("refused a client of uid %u (pid %d)", static_cast<unsigned>(peer_.uid),
              static_cast<int>(peer_.pid));
    }
    return false;
  }
  return true;
}

void Session::evict() {
  if (isAlive()) {
    logLine(
        "ending the session with pid %d (uid %u), quiet for %lld s: its user's share of the "
        "sessions is full and another process asked",
        static_cast<int>(peer_.pid), static_cast<unsigned>(peer_.uid),
        static_cast<long long>(quietSeconds()));
  }
  end("made room for another process");
}

int64_t Session::quietSeconds() const {
  if (servingCalls_.load(std::memory_order_relaxed) > 0) return 0;
  return steadySeconds() - lastCallSeconds_.load(std::memory_order_relaxed);
}

bool Session::adoptPeerRegion(ReceivedFrame& frame) {
  if (frame.header.fdCount == 0) return true;  // the peer takes everything on the sockets
  const char* problem = "";
  std::shared_ptr<SendRegion> region =
      SendRegion::adopt(frame.fds.at(0), frame.header.target, &problem);
  frame.fds.closeAll();
  if (region == nullptr) {
    violation(problem, "");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Our region's return area tells which places of the peer's came back (connecting side: ours
  // exists already; accepting side: see answerHello).
  if (receiveRegion_ != nullptr) region->readReturnsFrom(receiveRegion_);
  sendRegion_ = std::move(region);
  return true;
}

// ---- Ending -------------------------------------------------------------------------------

void Session::end(const char* reason) {
  std::shared_ptr<FrameSocket> control;
  std::vector<std::shared_ptr<Channel>> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!alive_.load(std::memory_order_relaxed)) return;
    alive_.store(false, std::memory_order_release);
    endReason_ = reason;
    control = control_;
    channels = allChannels_;
  }
  if (debugEnabled()) {
    logLine("session with pid %d ended: %s", static_cast<int>(peer_.pid), reason);
  }
  if (control != nullptr) control->shutdown();
  for (const std::shared_ptr<Channel>& channel : channels) channel->socket.shutdown();
  channelFreed_.notify_all();
  onewayChanged_.notify_all();
}

void Session::violation(const char* what, const char* detail) {
  if (isAlive()) {
    logLine("ending the session with pid %d: %s%s%s", static_cast<int>(peer_.pid), what,
            detail[0] != '\0' ? ": " : "", detail);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    peerBrokeRule_ = true;
  }
  end(what);
}

void Session::markProxiesDead() {
  std::vector<AIBinder*> proxies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    proxies_.living(&proxies);
  }
  markDeadAndRelease(proxies);
}

void Session::markDeadAndRelease(const std::vector<AIBinder*>& proxies) {
  for (AIBinder* proxy : proxies) {
    markProxyDead(proxy);
    AIBinder_decStrong(proxy);
  }
}

void Session::cleanup() {
  std::vector<AIBinder*> proxies;
  std::vector<AIBinder*> exported;
  std::vector<std::shared_ptr<Channel>> channels;
  std::shared_ptr<FrameSocket> control;
  // Unmapped here unless a parcel still reads from ours or a writer still copies into the peer's.
  std::shared_ptr<ReceiveRegion> receiveRegion;
  std::shared_ptr<SendRegion> sendRegion;
  std::vector<EventLoop::WatchId> parked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<Channel>& channel : allChannels_) {
      if (channel->watch != 0) parked.push_back(std::exchange(channel->watch, 0));
    }
    // Queued one-way calls hold their own references; the one-way thread still runs them.
    tablesClosed_ = true;
    proxies_.takeAll(&proxies);
    exports_.clear(&exported);
    channels.swap(allChannels_);
    receiveRegion.swap(receiveRegion_);
    sendRegion.swap(sendRegion_);
    freeChannels_.clear();
    control.swap(control_);
  }
  // Channels the loop still watches go from it (their sockets are shut down already).
  for (EventLoop::WatchId id : parked) loop_->unwatch(id);
  // Sockets close here unless a thread of the session still holds one; it lets go as it ends.
  channels.clear();
  control.reset();
  // Most are dead already (markProxiesDead); these include the ones the last calls brought.
  markDeadAndRelease(proxies);
  releaseAll(exported);
  if (onEnd_) onEnd_();
  onEnd_ = nullptr;
  // What the peer's calls made this process allocate (buffers of large frames, the memory of
  // the threads that served it) goes back to the system, not just to the allocator.
  if (side_ == Side::kAccepting) giveBackFreeMemory();
}

}  // namespace socket_transport
}  // namespace binder_host
