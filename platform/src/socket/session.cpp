// A session between two processes: calls, replies, nesting, object references and its end.
#include "socket/session.h"

#include <android/binder_parcel.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "parcel_internal.h"
#include "socket/serving_context.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Applies while a side waits for the other's hello or welcome, and is lifted afterwards because an
// idle session may stay silent for long.
constexpr int kHandshakeTimeoutSeconds = 5;
// One-way calls waiting for the session's one-way thread: at most this many, holding at most
// this much data (a single call may be larger than the byte bound; it then waits alone).
constexpr size_t kMaxQueuedOneways = 64;
constexpr size_t kMaxQueuedOnewayBytes = 4 * 1048576;
// Parcels with at least this much data travel through the peer's receive region when it has
// room: one copy there instead of two through the socket (see docs/transport.md for the
// measurement behind the figure).
size_t sharedDataThreshold() {
  // Read once, at the first call. Text that is not a number gives 0, which makes parcels of any
  // size try the region.
  static const size_t threshold = [] {
    const char* value = std::getenv("BINDER_SOCKET_SHARED_MIN");
    return value != nullptr ? static_cast<size_t>(std::strtoul(value, nullptr, 10)) : 65536;
  }();
  return threshold;
}

// Zero seconds means no timeout to the kernel; that is how the handshake limit is lifted.
void setReceiveTimeout(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

bool debugEnabled() {
  static const bool enabled = std::getenv("BINDER_SOCKET_DEBUG") != nullptr;
  return enabled;
}

// Call it without mutex_ held: dropping a last reference may run code that enters the session
// again.
void releaseAll(const std::vector<AIBinder*>& binders) {
  for (AIBinder* binder : binders) AIBinder_decStrong(binder);
}

// What the fields mean depends on the type: target may be an object id, a region size or a region
// offset, while code and flags carry counts, a status, a version or a limit.
OutgoingFrame controlFrame(FrameType type, uint32_t code, uint32_t flags, uint64_t target) {
  OutgoingFrame frame;
  frame.header.type = type;
  frame.header.code = code;
  frame.header.flags = flags;
  frame.header.target = target;
  return frame;
}

bool isStreamUnixSocket(int fd) {
  int type = 0;
  int domain = 0;
  socklen_t length = sizeof(type);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return false;
  }
  length = sizeof(domain);
  return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

}  // namespace

// A queued call owns its parcel and one reference to its target, so a call dropped unrun when the
// session ends gives both back.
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
      control_(std::move(control)) {}

Session::~Session() = default;

// ---- Starting -----------------------------------------------------------------------------

binder_status_t Session::connect(const std::string& path, uint32_t localLimit,
                                 std::function<void()> onEnd, std::shared_ptr<Session>* session) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy includes the terminator, so a path that fills sun_path is already too long: with 108
  // bytes there, 107 characters fit.
  if (path.size() >= sizeof(address.sun_path)) return STATUS_BAD_VALUE;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return STATUS_NO_MEMORY;
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return STATUS_NAME_NOT_FOUND;
  }
  PeerCredentials peer;
  // The service's identity is checked before the hello, and with it the shared region, is sent.
  if (!peerCredentials(fd, &peer) || !serviceAllowed(peer)) {
    ::close(fd);
    return STATUS_PERMISSION_DENIED;
  }
  // From here on the FrameSocket holds fd, and the returns below no longer close it.
  auto control = std::make_shared<FrameSocket>(fd, FrameSocket::ReadMode::kExact);
  localLimit = std::min(localLimit, kMaxChannelLimit);
  setReceiveTimeout(fd, kHandshakeTimeoutSeconds);
  // Without a region of our own (no memfd could be made) the service simply sends everything on
  // the sockets.
  std::shared_ptr<ReceiveRegion> region = ReceiveRegion::create();
  OutgoingFrame hello = controlFrame(FrameType::kHello, kProtocolVersion, localLimit, 0);
  int regionFd = region != nullptr ? region->fd() : -1;
  if (region != nullptr) {
    hello.header.fdCount = 1;
    hello.header.target = region->size();
    hello.fds = &regionFd;
  }
  IoResult sent = control->write(hello);
  // The message carries its own duplicate of the descriptor, so ours has no further use.
  if (region != nullptr) region->closeFd();
  if (sent != IoResult::kOk) return STATUS_DEAD_OBJECT;
  ReceivedFrame welcome;
  if (control->read(&welcome) != IoResult::kOk || welcome.header.type != FrameType::kWelcome) {
    return STATUS_DEAD_OBJECT;
  }
  // A service that refuses still sends a welcome, so the caller learns the reason, for example
  // STATUS_PERMISSION_DENIED, and not just that the connection died.
  binder_status_t status = static_cast<binder_status_t>(welcome.header.code);
  if (status != STATUS_OK) return status;
  setReceiveTimeout(fd, 0);

  auto made = std::make_shared<Session>(Private{}, Side::kConnecting, control, peer, nullptr,
                                        std::move(onEnd));
  // No lock is needed yet, as no other thread knows the session before startThread. The limits and
  // regions must be in place by then.
  made->peerLimit_ = std::min(welcome.header.flags, kMaxChannelLimit);
  made->localLimit_ = localLimit;
  made->receiveRegion_ = std::move(region);
  if (!made->adoptPeerRegion(welcome)) {
    // The returned status reports the failure; the callback is dropped so that it cannot run for a
    // session the caller never received.
    made->onEnd_ = nullptr;
    return STATUS_DEAD_OBJECT;
  }
  if (!made->startThread(&Session::controlThread, nullptr)) {
    made->onEnd_ = nullptr;
    made->end("no thread for the control socket");
    return STATUS_NO_MEMORY;
  }
  *session = std::move(made);
  return STATUS_OK;
}

// The handshake runs on the control thread, so a client that connects and stays silent does not
// hold up the caller. True therefore means that the thread was started, not that the client was
// accepted.
bool Session::accept(int fd, const PeerCredentials& peer, RootProvider root,
                     std::function<void()> onEnd) {
  auto control = std::make_shared<FrameSocket>(fd, FrameSocket::ReadMode::kExact);
  auto made = std::make_shared<Session>(Private{}, Side::kAccepting, std::move(control), peer,
                                        std::move(root), std::move(onEnd));
  made->localLimit_ = kAcceptedChannelLimit;
  if (!made->startThread(&Session::controlThread, nullptr)) {
    made->onEnd_ = nullptr;
    return false;
  }
  return true;
}

// The closure's self keeps the session alive until body returns, which lets the thread be detached
// with nobody to join it. False means that the system could not create a thread.
bool Session::startThread(void (Session::*body)(std::shared_ptr<Channel>),
                          std::shared_ptr<Channel> channel) {
  std::shared_ptr<Session> self = std::static_pointer_cast<Session>(shared_from_this());
  try {
    std::thread([self, body, channel]() mutable { ((*self).*body)(std::move(channel)); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool Session::handshakeAsAcceptor(FrameSocket& control) {
  setReceiveTimeout(control.fd(), kHandshakeTimeoutSeconds);
  ReceivedFrame hello;
  if (control.read(&hello) != IoResult::kOk) return false;
  binder_status_t status = STATUS_OK;
  // A wrong first frame or version does not end the handshake at once: the client still gets a
  // welcome with the status, a limit of 0 and no region.
  if (hello.header.type != FrameType::kHello || hello.header.code != kProtocolVersion) {
    status = STATUS_BAD_VALUE;
  } else if (!clientAllowed(peer_)) {
    status = STATUS_PERMISSION_DENIED;
  }
  if (status == STATUS_OK && !adoptPeerRegion(hello)) return false;
  std::shared_ptr<ReceiveRegion> region = status == STATUS_OK ? ReceiveRegion::create() : nullptr;
  uint32_t limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Capping the peer's offer bounds the number of channels this side will open, whatever the
    // hello says.
    if (status == STATUS_OK) peerLimit_ = std::min(hello.header.flags, kMaxChannelLimit);
    limit = localLimit_;
    receiveRegion_ = region;
  }
  OutgoingFrame welcome = controlFrame(FrameType::kWelcome, static_cast<uint32_t>(status),
                                       status == STATUS_OK ? limit : 0, 0);
  int regionFd = region != nullptr ? region->fd() : -1;
  if (region != nullptr) {
    welcome.header.fdCount = 1;
    welcome.header.target = region->size();
    welcome.fds = &regionFd;
  }
  IoResult sent = writeControl(welcome);
  if (region != nullptr) region->closeFd();
  if (sent != IoResult::kOk || status != STATUS_OK) {
    if (status == STATUS_PERMISSION_DENIED) {
      std::fprintf(stderr, "binder: refused a client of uid %u (pid %d)\n",
                   static_cast<unsigned>(peer_.uid), static_cast<int>(peer_.pid));
    }
    return false;
  }
  setReceiveTimeout(control.fd(), 0);
  return true;
}

// Makes the peer's region the place where this side writes large parcels. The descriptor is closed
// whether or not adopt succeeds. On false the session has already been ended.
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
  sendRegion_ = std::move(region);
  return true;
}

// ---- Ending -------------------------------------------------------------------------------

void Session::end(const char* reason) {
  std::shared_ptr<FrameSocket> control;
  std::vector<std::shared_ptr<Channel>> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first caller wins and its reason is kept. The flag changes under mutex_ so that a thread
    // that tests isAlive and then waits cannot miss the notifications below. Callers must not hold
    // mutex_, which is not recursive.
    if (!alive_.load(std::memory_order_relaxed)) return;
    alive_.store(false, std::memory_order_release);
    endReason_ = reason;
    control = control_;
    channels = allChannels_;
  }
  if (debugEnabled()) {
    std::fprintf(stderr, "binder: session with pid %d ended: %s\n", static_cast<int>(peer_.pid),
                 reason);
  }
  // Shutting down wakes threads blocked on the sockets while the descriptors stay valid for them.
  // The rest of the state is released later by cleanup, on the control thread.
  if (control != nullptr) control->shutdown();
  for (const std::shared_ptr<Channel>& channel : channels) channel->socket.shutdown();
  channelFreed_.notify_all();
  onewayChanged_.notify_all();
}

void Session::violation(const char* what, const char* detail) {
  // Once the session has ended, follow-up errors on its other sockets are not printed.
  if (isAlive()) {
    std::fprintf(stderr, "binder: ending the session with pid %d: %s%s%s\n",
                 static_cast<int>(peer_.pid), what, detail[0] != '\0' ? ": " : "", detail);
  }
  end(what);
}

// Runs once, as the last step of the control thread. State is moved out under the lock and
// released after it, because dropping a proxy or an exported binder may come back into the session
// and lock mutex_ again.
void Session::cleanup() {
  std::vector<AIBinder*> proxies;
  std::vector<AIBinder*> exported;
  std::deque<std::unique_ptr<Oneway>> oneways;
  std::vector<std::shared_ptr<Channel>> channels;
  std::shared_ptr<FrameSocket> control;
  // Unmapped here unless a parcel still reads from ours or a writer still copies into the peer's.
  struct {
    std::shared_ptr<ReceiveRegion> receive;
    std::shared_ptr<SendRegion> send;
  } regions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    proxies_.takeAll(&proxies);
    exports_.clear(&exported);
    oneways.swap(oneways_);
    channels.swap(allChannels_);
    regions.receive.swap(receiveRegion_);
    regions.send.swap(sendRegion_);
    freeChannels_.clear();
    control.swap(control_);
  }
  // Sockets close here unless a thread of the session still holds one; it lets go as it ends.
  channels.clear();
  control.reset();
  oneways.clear();
  // Others may still hold the proxy, so it is marked dead first; after the decrement the pointer
  // may no longer be valid.
  for (AIBinder* proxy : proxies) {
    markProxyDead(proxy);
    AIBinder_decStrong(proxy);
  }
  releaseAll(exported);
  if (onEnd_) onEnd_();
  onEnd_ = nullptr;
}

// ---- Threads ------------------------------------------------------------------------------

void Session::controlThread(std::shared_ptr<Channel>) {
  std::shared_ptr<FrameSocket> control;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
  }
  // The connecting side finished its handshake in connect; the accepting side does it here, before
  // it reads anything else.
  bool ready = control != nullptr && (side_ == Side::kConnecting || handshakeAsAcceptor(*control));
  while (ready && isAlive()) {
    ReceivedFrame frame;
    IoResult result = control->read(&frame);
    if (result == IoResult::kMalformed) {
      violation("malformed control frame", control->lastProblem());
      break;
    }
    if (result != IoResult::kOk) break;
    if (!handleControlFrame(frame)) break;
  }
  // Does nothing if an earlier end stopped the loop. The local socket reference is dropped before
  // cleanup so that cleanup can let go of the last one.
  end("control socket closed");
  control.reset();
  cleanup();
}

// One thread serves one channel, and only two-way calls may start here: one-way calls use the
// control socket, and replies are read in awaitReply. Losing a single channel ends the whole
// session.
void Session::channelThread(std::shared_ptr<Channel> channel) {
  while (isAlive()) {
    ReceivedFrame frame;
    IoResult result = channel->socket.read(&frame);
    if (result == IoResult::kMalformed) {
      violation("malformed frame", channel->socket.lastProblem());
      break;
    }
    if (result != IoResult::kOk) break;
    if (!frame.header.isTransaction() || (frame.header.flags & FLAG_ONEWAY) != 0) {
      violation("unexpected frame on a served channel", "");
      break;
    }
    if (!serveOne(*channel, frame)) break;
  }
  end("a call socket closed");
}

// A single thread takes calls from the front of the queue, so one-way calls run one at a time in
// the order they arrived.
void Session::onewayThread(std::shared_ptr<Channel>) {
  const CallerIdentity caller{peer_.uid, peer_.pid};
  for (;;) {
    std::unique_ptr<Oneway> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      onewayChanged_.wait(lock, [this] { return !oneways_.empty() || !isAlive(); });
      if (!isAlive()) {
        onewayThreadRunning_ = false;
        return;
      }
      work = std::move(oneways_.front());
      oneways_.pop_front();
      // Room is given back when a call leaves the queue, before it runs. The notification below
      // wakes a control thread that waits to queue the next one.
      onewayBytes_ -= work->size;
    }
    onewayChanged_.notify_all();
    AParcel* out = AParcel_create();
    if (out != nullptr) {
      deliverIncoming(work->target, work->code, work->parcel, out, work->flags, caller);
      AParcel_delete(out);
    }
  }
}

// ---- Control messages ---------------------------------------------------------------------

IoResult Session::writeControl(const OutgoingFrame& frame) {
  std::shared_ptr<FrameSocket> control;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    control = control_;
  }
  if (control == nullptr) return IoResult::kClosed;
  // Several threads write here and their frames must not mix. mutex_ is already released, so a
  // write blocked on a full socket does not stop the rest of the session.
  std::lock_guard<std::mutex> writing(controlWriteMutex_);
  return control->write(frame);
}

// False tells the control thread to stop reading; the session has ended by then.
bool Session::handleControlFrame(ReceivedFrame& frame) {
  const FrameHeader& header = frame.header;
  switch (header.type) {
    case FrameType::kRelease: {
      std::vector<AIBinder*> toRelease;
      bool known;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // code and flags carry the two counts that proxyReleased sends: receipts and sent-back
        // references.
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
        // end shuts down the channels it finds in allChannels_; one added afterwards would be
        // missed and its thread could block for good.
        if (!isAlive()) return false;
        // The count does not go down when a channel is lost, since that ends the session. With a
        // limit of 4, a fifth announcement is a violation.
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
      if (!startThread(&Session::channelThread, channel)) {
        end("no thread for a new channel");
        return false;
      }
      return true;
    }
    case FrameType::kChannelLimit: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The limit only grows: with 8 in force, a message that says 4 leaves 8. All waiters are
        // woken because a raise may make room for several.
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
    case FrameType::kSharedTransaction: {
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
      // Decoding comes before the target is looked at, even for the root object, so that
      // descriptors and references in the frame are taken over and then released with the parcel.
      if (!decode(frame, work->parcel)) return false;
      if (header.target == 0) return true;  // the root object takes no one-way calls
      work->target = findTarget(header.target);
      if (work->target == nullptr) return false;
      bool startWorker = false;
      {
        // This blocks the control thread, which reads nothing meanwhile, and so holds the sender
        // back. A 5 MiB call enters an empty queue; a 1 KiB call behind it waits until the first
        // is taken off, since together they exceed 4 MiB.
        std::unique_lock<std::mutex> lock(mutex_);
        // Bounded: a peer that floods us waits for its earlier calls to run.
        onewayChanged_.wait(lock, [this, &header] {
          bool room = oneways_.empty() || (oneways_.size() < kMaxQueuedOneways &&
                                           onewayBytes_ + header.dataSize <= kMaxQueuedOnewayBytes);
          return room || !isAlive();
        });
        if (!isAlive()) return false;
        work->size = header.dataSize;
        onewayBytes_ += work->size;
        oneways_.push_back(std::move(work));
        // The worker starts with the first one-way call; setting the flag under the lock keeps a
        // second one from starting.
        if (!onewayThreadRunning_) {
          onewayThreadRunning_ = true;
          startWorker = true;
        }
      }
      onewayChanged_.notify_all();
      if (startWorker && !startThread(&Session::onewayThread, nullptr)) {
        end("no thread for one-way calls");
        return false;
      }
      return true;
    }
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
    // Raised before the peer hears of it. In the other order a channel opened under the new limit
    // could arrive while the old one still applied, and would end the session.
    localLimit_ = limit;
  }
  if (writeControl(controlFrame(FrameType::kChannelLimit, 0, limit, 0)) != IoResult::kOk) {
    end("control socket closed");
  }
}

// Tells the peer that the place at offset in this side's receive region may be used again.
void Session::returnRegion(uint32_t offset) {
  if (!isAlive()) return;
  if (writeControl(controlFrame(FrameType::kRegionReturn, 0, 0, offset)) != IoResult::kOk) {
    end("control socket closed");
  }
}

void Session::proxyReleased(ObjectId target, const AIBinder* proxy) {
  uint64_t receipts = 0;
  uint64_t sentBack = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is sent when proxies_ has no counts to report for this proxy, or when the session is
    // over and the peer's references end with it.
    if (!proxies_.released(target, proxy, &receipts, &sentBack) || !isAlive()) return;
  }
  // Counts travel as u32; a (theoretical) larger count goes in several releases.
  while (receipts > 0 || sentBack > 0) {
    // With 5000000000 receipts and 3 sent back, the first frame carries 4294967295 and 3, the
    // second 705032705 and 0.
    uint32_t r = static_cast<uint32_t>(std::min<uint64_t>(receipts, UINT32_MAX));
    uint32_t s = static_cast<uint32_t>(std::min<uint64_t>(sentBack, UINT32_MAX));
    receipts -= r;
    sentBack -= s;
    if (writeControl(controlFrame(FrameType::kRelease, r, s, target)) != IoResult::kOk) {
      end("control socket closed");
      return;
    }
  }
}

// ---- Parcels on the wire ------------------------------------------------------------------

binder_status_t Session::encode(const AParcel& parcel, Encoded* out) {
  const std::vector<uint8_t>& data = parcelData(&parcel);
  const std::vector<ParcelObject>& objects = parcelObjects(&parcel);
  if (data.size() > kMaxDataSize || objects.size() > kMaxObjects) {
    return STATUS_FAILED_TRANSACTION;
  }
  // Layout errors are refused before exports_ is touched, so a bad parcel leaves no counts behind.
  // Objects must come in rising order, aligned to 4 bytes, without overlap and within the data.
  size_t fdCount = 0;
  size_t nextFree = 0;
  for (const ParcelObject& object : objects) {
    if (object.offset % 4 != 0 || object.offset < nextFree ||
        object.offset + kFlatObjectBytes > data.size()) {
      return STATUS_FAILED_TRANSACTION;
    }
    nextFree = object.offset + kFlatObjectBytes;
    if (object.kind == ParcelObject::Kind::kFd) ++fdCount;
  }
  if (fdCount > kMaxFds) return STATUS_FAILED_TRANSACTION;

  out->objectCount = static_cast<uint32_t>(objects.size());
  out->table.resize(objects.size() * kWireObjectSize);
  out->fds.reserve(fdCount);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!isAlive()) return STATUS_DEAD_OBJECT;
  for (size_t i = 0; i < objects.size(); ++i) {
    const ParcelObject& object = objects[i];
    WireObject wire;
    wire.offset = static_cast<uint32_t>(object.offset);
    if (object.kind == ParcelObject::Kind::kFd) {
      wire.kind = ObjectKind::kFd;
      // A descriptor's id is its index in the frame's list, not in the object table: for
      // descriptor, binder, descriptor the ids are 0 and 1. The numbers are borrowed from the
      // parcel, which must outlive the write.
      wire.id = out->fds.size();
      out->fds.push_back(object.fd);
    } else {
      std::shared_ptr<Connection> owner;
      ObjectId id = 0;
      // A proxy for one of this peer's own objects travels as the peer's id, so the peer gets the
      // object itself and not a proxy for a proxy. A local binder, or a proxy of another
      // connection, is exported under an id of this session.
      if (proxyTarget(object.binder, &owner, &id) && owner.get() == this) {
        wire.kind = ObjectKind::kReceiverBinder;
        wire.id = id;
        out->sentBack.push_back(id);
      } else {
        wire.kind = ObjectKind::kSenderBinder;
        wire.id = exports_.send(object.binder);
      }
    }
    encodeObject(wire, out->table.data() + i * kWireObjectSize);
  }
  // Only a candidate: frameData tries to get the space. The shared pointer keeps the region mapped
  // for the copy even if the session ends in between.
  if (data.size() >= sharedDataThreshold()) out->region = sendRegion_;
  return STATUS_OK;
}

// The frame only points into parcel and encoded, so both must stay unchanged until it is written.
// Its type must be set beforehand, as it decides between a shared reply and a shared transaction.
void Session::frameData(const AParcel& parcel, Encoded* encoded, OutgoingFrame* frame) {
  const uint8_t* bytes = parcelBytes(&parcel);
  size_t size = parcelSize(&parcel);
  frame->header.dataSize = static_cast<uint32_t>(size);
  frame->header.objectCount = encoded->objectCount;
  frame->header.fdCount = static_cast<uint32_t>(encoded->fds.size());
  frame->data = bytes;
  frame->table = encoded->table.data();
  frame->fds = encoded->fds.data();
  uint32_t offset = 0;
  uint8_t* at = nullptr;
  // The one copy between the processes: straight into memory the peer reads.
  if (encoded->region != nullptr && encoded->region->allocate(size, &offset, &at)) {
    std::memcpy(at, bytes, size);
    // The socket now carries this reference in place of the data, while dataSize keeps the
    // parcel's size. If allocate finds no room, the frame stays as it was and the data goes
    // inline.
    encodeRegionRef(offset, encoded->regionRef);
    frame->header.type = frame->header.type == FrameType::kReply ? FrameType::kSharedReply
                                                                 : FrameType::kSharedTransaction;
    frame->data = encoded->regionRef;
  }
}

// Called after a successful write, so that ids in a frame that failed to go out are not counted as
// sent back.
void Session::noteSent(const Encoded& encoded) {
  if (encoded.sentBack.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t id : encoded.sentBack) proxies_.noteSentBack(id);
}

// Moves the frame's contents into parcel, which uses the frame up. On false the session has
// already ended, so callers have no error of their own to raise.
bool Session::decode(ReceivedFrame& frame, AParcel* parcel) {
  binder_status_t status;
  if (frame.header.sharedData()) {
    // The parcel reads the data where the peer wrote it.
    std::shared_ptr<ReceiveRegion> region;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      region = receiveRegion_;
    }
    if (region == nullptr) {
      violation("shared data without a receive region", "");
      return false;
    }
    bool outOfMemory = false;
    std::shared_ptr<Session> self = std::static_pointer_cast<Session>(shared_from_this());
    // The view gets the region itself but only a weak pointer to the session, so a parcel kept for
    // long does not keep an ended session alive.
    std::unique_ptr<ParcelDataView> view =
        makeRegionView(std::move(region), frame.regionOffset, frame.header.dataSize,
                       std::weak_ptr<RegionReturns>(self), &outOfMemory);
    if (view == nullptr) {
      if (outOfMemory) {
        end("out of memory");
      } else {
        violation("shared data past the end of the receive region", "");
      }
      return false;
    }
    status = parcelAdoptView(parcel, std::move(view));
  } else if (frame.ownedData.empty()) {
    // A large frame's data is handed over as it is; a small one is copied out of the buffer.
    status = parcelSetData(parcel, frame.data, frame.header.dataSize);
  } else {
    status = parcelAdoptData(parcel, &frame.ownedData);
  }
  if (status != STATUS_OK) {
    end("out of memory");
    return false;
  }
  for (const WireObject& wire : frame.objects) {
    ParcelObject object;
    object.offset = wire.offset;
    if (wire.kind == ObjectKind::kFd) {
      object.kind = ParcelObject::Kind::kFd;
      // Taken out of the frame, which then no longer closes this descriptor.
      object.fd = frame.fds.release(static_cast<size_t>(wire.id));
    } else {
      object.kind = ParcelObject::Kind::kBinder;
      std::vector<AIBinder*> toRelease;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isAlive()) return false;
        // An object of the sender becomes a proxy here; newProxy runs with mutex_ held and must
        // not lock it. A receiver binder is one of our own exports coming home, and references
        // this frees are collected for release after the lock.
        if (wire.kind == ObjectKind::kSenderBinder) {
          object.binder = proxies_.receive(
              wire.id, [this, &wire] { return newProxy(shared_from_this(), wire.id); });
        } else {
          object.binder = exports_.takeBack(wire.id, &toRelease);
        }
      }
      releaseAll(toRelease);
      if (object.binder == nullptr) {
        // Null has two causes: an id we never exported is the peer's error, while a proxy that
        // could not be made is a lack of memory on this side.
        if (wire.kind == ObjectKind::kReceiverBinder) {
          violation("reference to an object the peer was never given", "");
        } else {
          end("out of memory");
        }
        return false;
      }
    }
    if (parcelAdoptObject(parcel, object) != STATUS_OK) {
      violation("an object that does not match its place in the data", "");
      return false;
    }
  }
  return true;
}

AIBinder* Session::findTarget(uint64_t id) {
  AIBinder* binder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    binder = exports_.find(id);
    // Taken under the lock, because a release frame handled on the control thread could otherwise
    // drop the last reference right after find. The caller must drop this one.
    if (binder != nullptr) AIBinder_incStrong(binder);
  }
  if (binder == nullptr) violation("transaction for an object the peer was never given", "");
  return binder;
}

// ---- Calls --------------------------------------------------------------------------------

// The channel each thread used last, per session (compared, never dereferenced). Taking the
// same one again keeps a calling thread paired with the same serving thread of the peer, which
// the scheduler rewards much as it does a fixed socketpair per thread.
namespace {
// The pointers may outlive what they name. An address reused by a later channel only affects which
// free channel is preferred, since the pick itself comes from freeChannels_.
struct LastChannel {
  const Session* session = nullptr;
  const Channel* channel = nullptr;
};
thread_local LastChannel tLastChannel;
}  // namespace

// Gives a two-way call a free channel, else opens a new one while the peer's limit allows, else
// waits. Null means that the session ended or that no socket pair could be made; in the second
// case the session lives on.
std::shared_ptr<Channel> Session::acquireChannel() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!isAlive()) return nullptr;
    if (!freeChannels_.empty()) {
      auto pick = freeChannels_.end() - 1;
      if (tLastChannel.session == this) {
        for (auto it = freeChannels_.begin(); it != freeChannels_.end(); ++it) {
          if (it->get() == tLastChannel.channel) {
            pick = it;
            break;
          }
        }
      }
      // Removes the pick without shifting the rest: with A, B, C free and B picked, C moves into
      // B's place and the last slot is dropped.
      std::shared_ptr<Channel> channel = std::move(*pick);
      *pick = std::move(freeChannels_.back());
      freeChannels_.pop_back();
      tLastChannel = LastChannel{this, channel.get()};
      return channel;
    }
    if (outgoingChannels_ < peerLimit_) break;
    // Like a binder call waiting for a thread of the peer's pool.
    channelFreed_.wait(lock);
  }
  // Counted before the lock is released, so that threads opening channels at the same time cannot
  // pass the limit together.
  ++outgoingChannels_;
  lock.unlock();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    lock.lock();
    --outgoingChannels_;
    return nullptr;
  }
  auto channel = std::make_shared<Channel>(pair[0]);
  OutgoingFrame announce = controlFrame(FrameType::kNewChannel, 0, 0, 0);
  announce.header.fdCount = 1;
  announce.fds = &pair[1];
  // On this frame the peer starts a thread for the other end. There is no need to wait for it, as
  // a call written early stays in the socket until it is read.
  IoResult result = writeControl(announce);
  ::close(pair[1]);
  if (result != IoResult::kOk) {
    end("control socket closed");
    return nullptr;
  }
  lock.lock();
  // end may have run during the write without seeing this channel, so it must not be handed out.
  if (!isAlive()) return nullptr;
  allChannels_.push_back(channel);
  tLastChannel = LastChannel{this, channel.get()};
  return channel;
}

void Session::releaseChannel(std::shared_ptr<Channel> channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isAlive()) return;
    freeChannels_.push_back(std::move(channel));
  }
  // One free channel helps one waiter, so waking one is enough.
  channelFreed_.notify_one();
}

// Both a one-way and a two-way call are encoded first; they differ in the socket they take and in
// whether the thread waits. Ids sent back are noted once the write has succeeded.
binder_status_t Session::transact(ObjectId target, transaction_code_t code, const AParcel& in,
                                  AParcel* reply, binder_flags_t flags) {
  if (!isAlive()) return STATUS_DEAD_OBJECT;
  Encoded encoded;
  binder_status_t status = encode(in, &encoded);
  if (status != STATUS_OK) return status;
  OutgoingFrame frame;
  frame.header.type = FrameType::kTransaction;
  frame.header.code = code;
  frame.header.flags = flags;
  frame.header.target = target;
  frameData(in, &encoded, &frame);

  if ((flags & FLAG_ONEWAY) != 0) {
    // One-way calls share the control socket, which keeps them in order. STATUS_OK means written,
    // not executed.
    if (writeControl(frame) != IoResult::kOk) {
      end("control socket closed");
      return STATUS_DEAD_OBJECT;
    }
    noteSent(encoded);
    return STATUS_OK;
  }

  std::shared_ptr<Channel> lease;
  // A thread that is serving a call from this peer calls back on the same channel, where the
  // peer's caller sits in awaitReply and can serve it. A separate channel would take up another of
  // the peer's threads and might have to wait for one.
  Channel* channel = servingChannel(this);
  if (channel == nullptr) {
    lease = acquireChannel();
    if (lease == nullptr) return STATUS_DEAD_OBJECT;
    channel = lease.get();
  }
  if (channel->socket.write(frame) != IoResult::kOk) {
    end("a call socket closed");
    return STATUS_DEAD_OBJECT;
  }
  noteSent(encoded);
  status = awaitReply(*channel, reply);
  // An error status from the peer leaves the channel in step and ready for reuse. If the session
  // ended, releaseChannel just drops it.
  if (lease != nullptr) releaseChannel(std::move(lease));
  return status;
}

binder_status_t Session::awaitReply(Channel& channel, AParcel* reply) {
  for (;;) {
    ReceivedFrame frame;
    IoResult result = channel.socket.read(&frame);
    if (result == IoResult::kMalformed) {
      violation("malformed frame", channel.socket.lastProblem());
      return STATUS_DEAD_OBJECT;
    }
    if (result != IoResult::kOk) {
      end("a call socket closed");
      return STATUS_DEAD_OBJECT;
    }
    if (frame.header.isReply()) {
      binder_status_t status = static_cast<binder_status_t>(frame.header.code);
      // serveOne attaches a parcel only to STATUS_OK, so after an error there is nothing to decode
      // and reply stays as it was.
      if (status != STATUS_OK) return status;
      if (!decode(frame, reply)) return STATUS_DEAD_OBJECT;
      return STATUS_OK;
    }
    if (!frame.header.isTransaction() || (frame.header.flags & FLAG_ONEWAY) != 0) {
      violation("unexpected frame while waiting for a reply", "");
      return STATUS_DEAD_OBJECT;
    }
    // The peer calls back from inside our call: serve it here, then wait on.
    if (!serveOne(channel, frame)) return STATUS_DEAD_OBJECT;
  }
}

// Runs one incoming call and answers on the same channel. A call that merely fails is answered
// with its status and returns true; false means that the session has ended, and the caller must
// stop using the channel.
bool Session::serveOne(Channel& channel, ReceivedFrame& frame) {
  const FrameHeader& header = frame.header;
  AParcel* in = AParcel_create();
  AParcel* out = AParcel_create();
  binder_status_t status = STATUS_NO_MEMORY;
  bool ok = in != nullptr && out != nullptr;
  if (!ok) end("out of memory");
  if (ok) ok = decode(frame, in);
  if (ok && header.target == 0) {
    // The root object: hands out the service's binder.
    status = STATUS_UNKNOWN_TRANSACTION;
    if (header.code == kRootCode && root_) {
      AIBinder* service = root_();
      status = service == nullptr ? STATUS_NAME_NOT_FOUND : AParcel_writeStrongBinder(out, service);
      AIBinder_decStrong(service);
    }
  } else if (ok) {
    AIBinder* target = findTarget(header.target);
    ok = target != nullptr;
    if (ok) {
      // While this scope lives, transact on this thread finds the channel through servingChannel.
      // It covers the delivery, so that calls made by the target nest on it.
      ServingScope serving(this, &channel);
      status = deliverIncoming(target, header.code, in, out, header.flags,
                               CallerIdentity{peer_.uid, peer_.pid});
      AIBinder_decStrong(target);
    }
  }
  if (in != nullptr) AParcel_delete(in);
  if (ok) {
    Encoded encoded;
    if (status == STATUS_OK) status = encode(*out, &encoded);
    // An error goes out without data or objects; the reset also keeps noteSent from counting ids
    // that were not sent.
    if (status != STATUS_OK) encoded = Encoded();
    OutgoingFrame answer;
    answer.header.type = FrameType::kReply;
    answer.header.code = static_cast<uint32_t>(status);
    if (status == STATUS_OK) frameData(*out, &encoded, &answer);
    if (channel.socket.write(answer) != IoResult::kOk) {
      end("a call socket closed");
      ok = false;
    } else {
      noteSent(encoded);
    }
  }
  // Kept until after the write, because the answer's frame points into this parcel.
  if (out != nullptr) AParcel_delete(out);
  return ok;
}

// Asks the peer's root object, target 0, for its service binder. The reference returned belongs to
// the caller. An OK reply that holds null becomes STATUS_NAME_NOT_FOUND, so a null result does not
// come with STATUS_OK.
AIBinder* Session::root(binder_status_t* status) {
  AParcel* request = AParcel_create();
  AParcel* reply = AParcel_create();
  AIBinder* service = nullptr;
  *status = STATUS_NO_MEMORY;
  if (request != nullptr && reply != nullptr) {
    *status = transact(0, kRootCode, *request, reply, 0);
    if (*status == STATUS_OK) *status = AParcel_setDataPosition(reply, 0);
    if (*status == STATUS_OK) *status = AParcel_readStrongBinder(reply, &service);
    if (*status == STATUS_OK && service == nullptr) *status = STATUS_NAME_NOT_FOUND;
  }
  if (request != nullptr) AParcel_delete(request);
  if (reply != nullptr) AParcel_delete(reply);
  return service;
}

}  // namespace socket_transport
}  // namespace binder_host
