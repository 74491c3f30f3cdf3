// A session: everything between this process and one peer process, over several Unix sockets.
//
// The connecting side opens the control socket (handshake, reference releases, one-way
// transactions, new call sockets, channel limits). Every further socket of the session is one
// end of a socketpair that the side which will call on it creates and sends over the control
// socket (kNewChannel). So there are two kinds of channel per side: outgoing ones, on which this
// process's threads call the peer (each taken by one calling thread at a time), and incoming
// ones, on which the peer calls us. No thread waits on an idle socket: the control socket and the
// incoming channels between calls are watched by the process's event loop (event_loop.h), which
// reads control frames itself and hands a channel that carries a call to a serving thread
// (serving_threads.h); that thread reads the call, runs it and writes the reply. How many channels
// a side serves is its channel limit, announced in the handshake and raised later (kChannelLimit):
// the accepting side serves up to 32; the connecting side serves as many as its thread pool allows,
// none before the pool starts.
//
// A synchronous call takes an outgoing channel, writes its request and reads its own reply; a
// transaction that arrives on that channel meanwhile is the peer calling back from inside the
// call, and the waiting thread serves it before reading on. A thread that serves a transaction
// of this session and calls back into it uses the channel it serves (see serving_context.h).
// One-way transactions go on the control socket, so they arrive in the order sent, and run one
// after another on the session's one-way thread (started with the first, ended when none wait).
// Every one-way call that arrived whole before the session ended runs, also those still unread in
// the control socket then, unless the peer broke a rule.
//
// The session ends when any of its sockets closes or fails, or when the peer sends anything
// malformed or names an object it was never given. Then every waiting call returns
// STATUS_DEAD_OBJECT, the event loop lets go of the session's sockets and a thread of the session's
// end marks every proxy of the session dead (its death recipients run there, with no lock of
// the session held), reads and queues the one-way calls that had arrived, releases every binder
// the peer held and closes every socket; the one-way thread ends once the queue is empty.
//
// Deadlines: an accepting side that got no hello within 5 s drops the connection; every frame,
// on any socket the peer writes to us, must be whole within 5 s of its first byte; an accepted
// session that holds no reference either way and served no call for 10 s is ended.
//
// Ownership: proxies hold the session (shared_ptr); the session holds its sockets and, for the
// peer, one strong reference per exported binder. Threads: every public method may be called
// from any thread at once.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "seam/binder_internal.h"
#include "seam/transport.h"
#include "socket/event_loop.h"
#include "socket/frame_socket.h"
#include "socket/object_tables.h"
#include "socket/peer_credentials.h"
#include "socket/receive_region.h"
#include "socket/region_view.h"
#include "socket/send_region.h"
#include "socket/session_shares.h"

namespace binder_host {
namespace socket_transport {

// One call socket of a session.
struct Channel {
  explicit Channel(int fd) : socket(fd, FrameSocket::ReadMode::kGreedy) {}
  FrameSocket socket;
  bool outgoing = false;  // made here for our calls (else the peer's, served here)
  bool answered = false;  // a reply has come on it: the peer took it
  // The serving thread handled a large call since the channel was last given to the loop.
  bool servedLarge = false;
  EventLoop::WatchId watch = 0;  // while the loop watches it (incoming; the session's mutex)
};

class Session final : public Connection, public RegionReturns, public ShareHolder {
 public:
  enum class Side { kConnecting, kAccepting };

  // Channels the accepting side serves per session at most (fewer with a smaller thread pool:
  // see thread_pool.h), and the most any side may announce.
  static constexpr uint32_t kAcceptedChannelLimit = 32;
  static constexpr uint32_t kMaxChannelLimit = 64;
  // An accepted session that holds no reference either way ends after this long without a
  // frame, so that a peer cannot keep a slot by saying hello and nothing more.
  static constexpr int kIdleSeconds = 10;
  // The time a frame has from its first byte to its last, and a connection to its hello.
  static constexpr int kFrameSeconds = 5;
  // How long a serving thread waits on a channel for the next call before it gives the channel
  // back to the event loop.
  static constexpr int kChannelLingerMs = 100;

  // The binder of the accepting side's root object, with +1 and one hold of remote_holders.h
  // (which the session lets go once the reply is sent, when the export table has the binder), or
  // null.
  using RootProvider = std::function<AIBinder*()>;

  // Connects to the service socket at `path` and runs the handshake. `localLimit` is how many
  // channels this process serves for the service now. STATUS_OK with the session, or
  // STATUS_NAME_NOT_FOUND (nobody listens), STATUS_PERMISSION_DENIED (the service refused this
  // user, or runs as a user this process does not trust), STATUS_DEAD_OBJECT (the handshake
  // failed). `onEnd` runs once, on the thread of the session's end, after the session ended.
  // `trusted` decides whether the process listening there may serve (the same-user rule of
  // peer_credentials.h when empty); it is asked before anything is sent.
  using ServiceTrust = std::function<bool(const PeerCredentials& service)>;
  static binder_status_t connect(const std::string& path, uint32_t localLimit,
                                 std::function<void()> onEnd, std::shared_ptr<Session>* session,
                                 const ServiceTrust& trusted = nullptr);

  // Takes over socket `fd` accepted by a listener, which has decided already that `peer` may use
  // the service; the event loop runs the handshake. Returns null (fd closed, `onEnd` not run) if
  // the loop could not take it.
  static std::shared_ptr<Session> accept(int fd, const PeerCredentials& peer, RootProvider root,
                                         std::function<void()> onEnd);

  // Answers the hello on accepted socket `fd` with `status` (not STATUS_OK) before it arrives,
  // and closes the socket.
  static void refuse(int fd, binder_status_t status);

  // Connecting side: the service's binder (+1), asked of the root object. Null on failure, with
  // the reason in `*status`.
  AIBinder* root(binder_status_t* status);

  binder_status_t transact(ObjectId target, transaction_code_t code, const AParcel& in,
                           AParcel* reply, binder_flags_t flags) override;
  void proxyReleased(ObjectId target, const AIBinder* proxy) override;
  bool isAlive() const override { return alive_.load(std::memory_order_acquire); }

  void returnRegion(uint32_t offset) override;

  // This process now serves up to `limit` channels of the peer (never lowers it).
  void raiseLocalLimit(uint32_t limit);

  // Ends the session (see above); later calls do nothing.
  void end(const char* reason);
  // Seconds since the session last served a call (0 while it serves one).
  int64_t quietSeconds() const override;
  // Ends the session to make room for another process of the same user (see session_shares.h).
  void evict() override;

  Side side() const { return side_; }
  const PeerCredentials& peer() const { return peer_; }
  // The peer as its calls here report it (AIBinder_getCallingUid/Pid/Sid).
  CallerIdentity caller() const {
    return CallerIdentity{peer_.uid, peer_.pid, peer_.labelled ? peer_.label.c_str() : nullptr};
  }

  // Tag for make_shared; not for use outside this file.
  struct Private {};
  Session(Private, Side side, std::shared_ptr<FrameSocket> control, const PeerCredentials& peer,
          RootProvider root, std::function<void()> onEnd);
  ~Session() override;

 private:
  struct Encoded {
    std::vector<uint8_t> table;
    std::vector<int> fds;
    std::vector<uint64_t> sentBack;  // peer objects referenced, to count once sent
    uint32_t objectCount = 0;
    std::shared_ptr<SendRegion> region;  // the peer's region, when the data is large enough
    uint8_t regionRef[kRegionRefSize] = {};
    bool placed = false;  // the data went to the place at placeOffset of `region`
    uint32_t placeOffset = 0;
  };
  struct Oneway {
    Oneway() = default;
    Oneway(const Oneway&) = delete;
    Oneway& operator=(const Oneway&) = delete;
    ~Oneway();
    AIBinder* target = nullptr;  // +1
    transaction_code_t code = 0;
    binder_flags_t flags = 0;
    AParcel* parcel = nullptr;
    size_t size = 0;  // bytes of data, for the queue's bound
  };

  class ControlWatch;
  class ChannelWatch;

  bool startThread(const char* role, void (Session::*body)(std::shared_ptr<Channel>),
                   std::shared_ptr<Channel> channel);
  // Accepting side: answers the peer's hello; false if the session does not go on.
  bool answerHello(ReceivedFrame& hello);
  // This process could not take a descriptor the peer sent: the peer's new channel is refused
  // (kChannelRefused) and the session goes on; anything else ends it, said as our shortage.
  bool refuseChannel();
  void outOfDescriptors(const char* what);
  // Our outgoing `channel` closed before any answer: true (the channel forgotten) if the peer
  // refused it, false if the session ended.
  bool channelRefused(Channel& channel);
  // Maps the receive region the peer sent with its hello or welcome, if any.
  bool adoptPeerRegion(ReceivedFrame& frame);

  // The sockets in the event loop (session_events.cpp).
  // Gives the control socket to the loop; false (the session ended) if it could not take it.
  bool watchControl(bool handshakeDone);
  // The loop's thread: the control socket is readable or closed.
  void controlReady();
  void controlDeadline();
  // The next deadline of the control socket (hello, frame, idle check) to the loop.
  void scheduleControl();
  // The loop's thread, once the session ended: the loop lets go, the end runs on a thread.
  void stopControl();
  // After the end: the peer's objects die, its last one-way calls are queued, and cleanup.
  void finish(std::shared_ptr<Channel> unused);
  // Gives an incoming channel between calls to the loop; false if the session ended.
  bool parkChannel(const std::shared_ptr<Channel>& channel);
  // The loop's thread: a parked channel is readable or closed.
  void channelReady(const std::shared_ptr<Channel>& channel);

  // The control socket (session_control.cpp).
  void onewayThread(std::shared_ptr<Channel> unused);
  // Reads and handles what the control socket holds now (the loop's thread); false once the
  // session ended.
  bool readControl();
  bool handleControlFrame(ReceivedFrame& frame);
  // True while one-way calls wait up to the queue's bound: the control socket is not read.
  bool onewayQueueFullLocked() const;
  // Decodes one-way transaction `frame` and queues it for the one-way thread. `afterEnd`: read
  // after the session ended, waiting while the queue is full; otherwise the reader never waits
  // (it stops reading the control socket while the queue is full instead). False when reading
  // the control socket should stop.
  bool takeOneway(ReceivedFrame& frame, bool afterEnd);
  // After the end: queues the one-way calls still unread in the (shut down) control socket.
  void drainOneways(FrameSocket& control);
  IoResult writeControl(const OutgoingFrame& frame);

  // Calls (session_calls.cpp).
  // A serving thread: serves calls on `channel` while they come, then parks it.
  void serveChannel(const std::shared_ptr<Channel>& channel);
  bool serveOne(Channel& channel, ReceivedFrame& frame);
  // `*refused` is set when the channel turned out refused by the peer (the call never ran).
  binder_status_t awaitReply(Channel& channel, AParcel* reply, bool* refused);
  std::shared_ptr<Channel> acquireChannel();
  void releaseChannel(std::shared_ptr<Channel> channel);

  // Parcels on the wire (session_parcel.cpp).
  binder_status_t encode(const AParcel& parcel, Encoded* out);
  // Points `frame` at the data of `parcel` and the objects `encoded` made of it; both must
  // outlive the write. When encode() chose the peer's region and it has room, the data is copied
  // there and the frame becomes shared.
  void attachParcel(const AParcel& parcel, Encoded* encoded, OutgoingFrame* frame);
  void noteSent(const Encoded& encoded);
  // The peer never read the frame of `encoded` (its channel was refused): its place in the
  // peer's region is free again.
  void unplace(const Encoded& encoded);
  bool decode(ReceivedFrame& frame, AParcel* parcel);
  AIBinder* findTarget(uint64_t id);

  // The session's life (session.cpp).
  void violation(const char* what, const char* detail);
  // Marks every proxy of the session dead (their death recipients run), keeping the table.
  void markProxiesDead();
  // Marks each of `proxies` dead and drops the reference held on it.
  static void markDeadAndRelease(const std::vector<AIBinder*>& proxies);
  void cleanup();
  static void releaseAll(const std::vector<AIBinder*>& binders);

  const Side side_;
  const PeerCredentials peer_;
  const RootProvider root_;
  std::function<void()> onEnd_;
  std::atomic<bool> alive_{true};
  // Transactions of the peer running here. Counted outside mutex_, which every call of the
  // session takes already; read only by the idle check, which needs no exact moment.
  std::atomic<uint32_t> servingCalls_{0};
  // Calls served or made (the idle check and quietSeconds()), and when the last one ended.
  std::atomic<uint64_t> calls_{0};
  std::atomic<int64_t> lastCallSeconds_;
  EventLoop* const loop_;

  std::mutex controlWriteMutex_;  // one writer on the control socket at a time

  mutable std::mutex mutex_;  // everything below
  std::condition_variable channelFreed_;
  std::condition_variable onewayChanged_;
  std::shared_ptr<FrameSocket> control_;
  ExportTable exports_;
  ProxyTable proxies_;
  std::vector<std::shared_ptr<Channel>> allChannels_;
  std::vector<std::shared_ptr<Channel>> freeChannels_;
  uint32_t outgoingChannels_ = 0;
  uint32_t incomingChannels_ = 0;
  uint32_t peerLimit_ = 0;        // channels the peer serves for us
  uint32_t localLimit_ = 0;       // channels we serve for the peer
  uint32_t refusedChannels_ = 0;  // kChannelRefused not yet matched to a closed channel
  uint32_t refusedInARow_ = 0;    // channels the peer refused since it last took one
  std::chrono::steady_clock::time_point nextChannelAsk_{};  // no new channel before (refusals)
  std::shared_ptr<ReceiveRegion> receiveRegion_;            // ours: the peer writes, we read
  std::shared_ptr<SendRegion> sendRegion_;                  // the peer's: we write, it reads
  std::deque<std::unique_ptr<Oneway>> oneways_;
  size_t onewayBytes_ = 0;
  bool onewayThreadRunning_ = false;
  bool peerBrokeRule_ = false;  // the session ended by violation(): nothing more is read
  bool tablesClosed_ = false;   // cleanup() emptied the object tables
  std::string endReason_;
  EventLoop::WatchId controlWatch_ = 0;  // while the loop watches the control socket
  bool controlPaused_ = false;           // the loop watches it for its end only (queue full)
  // Only on the loop's thread, while it watches the control socket:
  bool welcomed_ = false;  // the handshake is done
  EventLoop::Clock::time_point helloDeadline_ = EventLoop::Clock::time_point::max();
  EventLoop::Clock::time_point idleCheck_ = EventLoop::Clock::time_point::max();
  uint64_t callsAtIdleCheck_ = 0;
};

}  // namespace socket_transport
}  // namespace binder_host
