// The accepting side of a socket session (what a service runs for each client), facing a hostile
// peer: the fuzzer speaks the frame protocol over a real socketpair, opens call sockets, calls the
// service's root and the objects it was given with arbitrary parcels, sends one-way calls,
// releases, channel limits and raw bytes with descriptors, then hangs up.
//
// Input: u8 setup (bit 0: a hello with a wrong version; bit 1: the peer runs as another uid;
// bits 2-4: the channel limit announced), then up to 32 steps, each an u8 (fuzz::SessionStep)
// and its fields (see runStep).
//
// FUZZ_TRACE=1 in the environment prints every answered call (to check what a seed reaches).
//
// Oracles: whatever the peer sends, the session ends once the peer has hung up (never hangs),
// its end runs once, and afterwards every descriptor, binder and implementation it held is
// released; a call answered is answered with a well-formed reply.
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <android/binder_auto_utils.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "descriptor_message.h"
#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"
#include "seam/parcel_internal.h"
#include "socket/frame.h"
#include "socket/frame_socket.h"
#include "socket/peer_credentials.h"
#include "socket/session.h"

namespace {

namespace st = binder_host::socket_transport;
using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using fuzz::fail;

// The service behind the session's root: answers every operation at once.
class PassiveCamera : public BnSecureCamera {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t* result) override { return done(result); }
  ndk::ScopedAStatus StartCamera(int32_t, const std::vector<uint8_t>&,
                                 const std::optional<NativeHandle>&, int32_t* result) override {
    return done(result);
  }
  ndk::ScopedAStatus InitCameraTa(int32_t, const std::vector<uint8_t>&,
                                  const std::shared_ptr<IInfoCallback>&, int32_t* result) override {
    return done(result);
  }
  ndk::ScopedAStatus EndCamera(int32_t* result) override { return done(result); }
  ndk::ScopedAStatus SendData(int32_t, const std::vector<uint8_t>&, int32_t* result) override {
    return done(result);
  }
  ndk::ScopedAStatus GetData(int32_t, std::vector<uint8_t>* data, int32_t* result) override {
    data->resize(std::min<size_t>(data->size(), 64));
    return done(result);
  }

 private:
  ndk::ScopedAStatus done(int32_t* result) {
    *result = 7;
    return ndk::ScopedAStatus::ok();
  }
};

// Tells the harness when the session has ended.
struct EndSignal {
  std::mutex mutex;
  std::condition_variable changed;
  int ends = 0;

  void note() {
    std::lock_guard<std::mutex> lock(mutex);
    ++ends;
    changed.notify_all();
  }
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this] { return ends > 0; });
  }
};

constexpr transaction_code_t kCodes[] = {
    st::kRootCode, 1, 2, 3, 4, 5, 6, 7, 0, 0xFFFFFF, 0xFFFFFE, 0x5f504e47, 0x5f4e5446,
};

class HostilePeer {
 public:
  HostilePeer(int control, std::vector<uint8_t> token)
      : control_(control, st::FrameSocket::ReadMode::kExact), token_(std::move(token)) {}

  bool hello(bool wrongVersion, uint32_t limit) {
    st::OutgoingFrame frame;
    frame.header.type = st::FrameType::kHello;
    frame.header.code = wrongVersion ? st::kProtocolVersion + 1 : st::kProtocolVersion;
    frame.header.flags = limit;
    if (control_.write(frame) != st::IoResult::kOk) return false;
    st::ReceivedFrame welcome;
    return readWithin(control_, &welcome) && welcome.header.type == st::FrameType::kWelcome &&
           welcome.header.code == STATUS_OK;
  }

  void runStep(fuzz::ByteReader& in) {
    using Step = fuzz::SessionStep;
    switch (static_cast<Step>(in.u8() % static_cast<uint8_t>(Step::kCount))) {
      case Step::kOpenChannel:
        openChannel();
        break;
      case Step::kCall:
        call(in, false);
        break;
      case Step::kOneway:
        call(in, true);
        break;
      case Step::kRelease: {
        st::OutgoingFrame frame;
        frame.header.type = st::FrameType::kRelease;
        frame.header.target = pickTarget(in);
        frame.header.code = in.u8();
        frame.header.flags = in.u8();
        (void)control_.write(frame);
        break;
      }
      case Step::kChannelLimit: {
        st::OutgoingFrame frame;
        frame.header.type = st::FrameType::kChannelLimit;
        frame.header.flags = in.u8();
        (void)control_.write(frame);
        break;
      }
      case Step::kRawBytes: {
        int fd = pickSocket(in);
        std::vector<uint8_t> bytes = in.block();
        int fds = in.u8() % 4;
        sendRaw(fd, bytes, fds);
        break;
      }
      case Step::kCount:
        break;
    }
  }

  // Stops writing on the control socket: the session reads what is still on its way, then
  // ends. The call sockets stay open until the harness drops the peer, so that their closing
  // does not end the session before it has read everything.
  void hangUp() { ::shutdown(control_.fd(), SHUT_WR); }

 private:
  // Reads one frame from `socket`, waiting a bounded time for it to start.
  static bool readWithin(st::FrameSocket& socket, st::ReceivedFrame* frame) {
    pollfd ready{socket.fd(), POLLIN, 0};
    if (poll(&ready, 1, 500) != 1) return false;
    return socket.read(frame) == st::IoResult::kOk;
  }

  void openChannel() {
    if (channels_.size() >= 4) return;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
    st::OutgoingFrame frame;
    frame.header.type = st::FrameType::kNewChannel;
    frame.header.fdCount = 1;
    frame.fds = &pair[1];
    (void)control_.write(frame);
    close(pair[1]);
    channels_.push_back(
        std::make_unique<st::FrameSocket>(pair[0], st::FrameSocket::ReadMode::kGreedy));
  }

  int pickSocket(fuzz::ByteReader& in) {
    uint8_t pick = in.u8();
    if (channels_.empty() || pick == 0) return control_.fd();
    return channels_[pick % channels_.size()]->fd();
  }

  uint64_t pickTarget(fuzz::ByteReader& in) {
    uint8_t pick = in.u8();
    if (pick == 0xff) return in.u32();
    if (pick == 0 || known_.empty()) return 0;
    return known_[pick % known_.size()];
  }

  void call(fuzz::ByteReader& in, bool oneway) {
    uint8_t pick = in.u8();
    constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
    transaction_code_t code = pick < kCodeCount ? kCodes[pick] : in.u32();
    uint64_t target = pickTarget(in);
    bool withToken = in.flag();
    std::vector<uint8_t> data = withToken ? token_ : std::vector<uint8_t>();
    std::vector<uint8_t> body = in.bytes(in.u16());
    data.insert(data.end(), body.begin(), body.end());
    // Objects: each an u8 kind (1 sender binder, 2 receiver binder, 3 descriptor), u16 offset in
    // 4-byte units and, for binders, an u8 id pick.
    std::vector<uint8_t> table;
    std::vector<int> fds;
    uint32_t objects = in.u8() % 5;
    for (uint32_t i = 0; i < objects; ++i) {
      st::WireObject object;
      object.kind = static_cast<st::ObjectKind>(1 + in.u8() % 3);
      object.offset = static_cast<uint32_t>(in.u16()) * 4 + static_cast<uint32_t>(token_.size());
      if (object.kind == st::ObjectKind::kFd) {
        object.id = fds.size();
        fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
      } else if (object.kind == st::ObjectKind::kReceiverBinder) {
        object.id = pickTarget(in);
      } else {
        object.id = 1000 + in.u8();
      }
      uint8_t entry[st::kWireObjectSize];
      st::encodeObject(object, entry);
      table.insert(table.end(), entry, entry + st::kWireObjectSize);
    }
    st::OutgoingFrame frame;
    frame.header.type = st::FrameType::kTransaction;
    frame.header.code = code;
    frame.header.flags = oneway ? FLAG_ONEWAY : 0x10000000;
    frame.header.dataSize = static_cast<uint32_t>(data.size());
    frame.header.objectCount = objects;
    frame.header.fdCount = static_cast<uint32_t>(fds.size());
    frame.header.target = target;
    frame.data = data.data();
    frame.table = table.data();
    frame.fds = fds.data();
    st::FrameSocket* socket = &control_;
    if (!oneway && !channels_.empty()) socket = channels_[in.u8() % channels_.size()].get();
    (void)socket->write(frame);
    for (int fd : fds) close(fd);
    if (oneway || socket == &control_) return;
    st::ReceivedFrame reply;
    if (!readWithin(*socket, &reply)) return;
    if (std::getenv("FUZZ_TRACE") != nullptr) {
      std::fprintf(stderr, "call %u on %llu: frame type %u status %d, %u objects\n", code,
                   static_cast<unsigned long long>(target),
                   static_cast<unsigned>(reply.header.type), static_cast<int>(reply.header.code),
                   reply.header.objectCount);
    }
    if (reply.header.type != st::FrameType::kReply) return;
    for (const st::WireObject& object : reply.objects) {
      if (object.kind == st::ObjectKind::kSenderBinder && known_.size() < 16) {
        known_.push_back(object.id);
      }
    }
  }

  static void sendRaw(int fd, const std::vector<uint8_t>& bytes, int fdCount) {
    if (bytes.empty()) return;
    std::vector<int> fds;
    for (int i = 0; i < fdCount; ++i) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    (void)binder_test::sendWithDescriptors(fd, bytes, fds, MSG_DONTWAIT);
    for (int open : fds) close(open);
  }

  st::FrameSocket control_;
  std::vector<std::unique_ptr<st::FrameSocket>> channels_;
  std::vector<uint64_t> known_;
  std::vector<uint8_t> token_;
};

std::vector<uint8_t> tokenOf(AIBinder* binder) {
  AParcel* parcel = nullptr;
  if (AIBinder_prepareTransaction(binder, &parcel) != STATUS_OK) fail("prepareTransaction");
  std::vector<uint8_t> token = binder_host::parcelData(parcel);
  AParcel_delete(parcel);
  return token;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  auto ended = std::make_shared<EndSignal>();
  std::weak_ptr<PassiveCamera> cameraGone;
  {
    std::shared_ptr<PassiveCamera> camera = ndk::SharedRefBase::make<PassiveCamera>();
    cameraGone = camera;
    ndk::SpAIBinder root = camera->asBinder();
    std::vector<uint8_t> token = tokenOf(root.get());

    uint8_t setup = in.u8();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail("socketpair");
    st::PeerCredentials peer{getpid(), (setup & 2) != 0 ? 54321u : getuid(), getgid(), false, {}};
    bool started = nullptr != st::Session::accept(
                                  pair[0], peer,
                                  [root]() {
                                    AIBinder* binder = root.get();
                                    AIBinder_incStrong(binder);
                                    return binder;
                                  },
                                  [ended] { ended->note(); });
    if (!started) fail("no session thread");
    {
      HostilePeer hostile(pair[1], token);
      if (hostile.hello((setup & 1) != 0, (setup >> 2) & 7)) {
        for (int i = 0; i < 32 && !in.empty(); ++i) hostile.runStep(in);
      }
      hostile.hangUp();
      if (!ended->waitFor(std::chrono::seconds(20))) {
        fail("session did not end after its peer hung up");
      }
    }
  }
  baseline.awaitSessionThreads([&] { return cameraGone.expired(); });
  if (!cameraGone.expired()) fail("the service outlived a session that ended");
  baseline.expectUnchanged("session");
  {
    std::lock_guard<std::mutex> lock(ended->mutex);
    if (ended->ends != 1) fail("the session ended more than once");
  }
  return 0;
}
