// The connecting side of a socket session (what a client runs for each service), facing a
// hostile service: a thread of the harness listens on a socket, answers the handshake and every
// transaction from the fuzzer's script, while the harness connects, asks for the root binder and
// calls the camera through the package's proxy.
//
// Input: u8 welcome (0: accepted; 1: refused; 2: a frame that is not a welcome; 3: hang up), a
// block of calls (fuzz::CameraCall each, with the arguments the proxy fuzzer reads), then the
// script: one answer per transaction the service receives, an u8 choice and its payload:
//   0 fail:   i32 status in a reply without data;
//   1 honest: a recipe (the descriptor query and the root are answered truly, any other call
//             with the recipe as its reply);
//   2 reply:  a recipe, sent as the reply with its objects as binders of the service (local
//             kinds), binders of the client (proxy kind) or descriptors;
//   3 hang up: the service closes every socket.
// An exhausted script answers the descriptor query and the root truly and hangs up on the rest.
//
// Oracles: no call hangs or crashes; a failed call leaves the caller's result alone; once the
// harness lets go, every descriptor, binder and callback it made is released.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_objects.h"
#include "input_layouts.h"
#include "parcel_recipe.h"
#include "seam/parcel_internal.h"
#include "socket/frame.h"
#include "socket/frame_socket.h"
#include "socket/session.h"

namespace {

namespace st = binder_host::socket_transport;
using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using fuzz::fail;

constexpr transaction_code_t kInterfaceTransaction = 0x5f4e5446;  // '_NTF'
constexpr int32_t kSentinel = 0x5a5a5a5a;

class QuietCallback : public BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    return ndk::ScopedAStatus::ok();
  }
};

// The data and objects of a reply, ready for a frame.
struct WireReply {
  std::vector<uint8_t> data;
  std::vector<uint8_t> table;
  std::vector<int> fds;  // owned until sent
  uint32_t objects = 0;

  ~WireReply() {
    for (int fd : fds) close(fd);
  }
  void add(st::ObjectKind kind, uint32_t offset, uint64_t id) {
    st::WireObject object{offset, kind, id};
    uint8_t entry[st::kWireObjectSize];
    st::encodeObject(object, entry);
    table.insert(table.end(), entry, entry + st::kWireObjectSize);
    ++objects;
  }
};

// The hostile service: one thread, one client connection.
class FakeService {
 public:
  FakeService(int listener, uint8_t welcome, std::vector<uint8_t> script)
      : listener_(listener),
        welcome_(welcome),
        scriptBytes_(std::move(script)),
        script_(scriptBytes_.data(), scriptBytes_.size()) {}

  void run() {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 10000) != 1) return;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    st::FrameSocket control(fd, st::FrameSocket::ReadMode::kExact);
    st::ReceivedFrame hello;
    if (!readWithin(control, &hello)) return;
    if (welcome_ == 3) return;
    st::OutgoingFrame answer;
    answer.header.type = welcome_ == 2 ? st::FrameType::kRelease : st::FrameType::kWelcome;
    answer.header.code = welcome_ == 1 ? static_cast<uint32_t>(STATUS_PERMISSION_DENIED) : 0;
    answer.header.flags = welcome_ == 0 ? 4 : 0;
    if (control.write(answer) != st::IoResult::kOk || welcome_ != 0) return;
    serve(control);
  }

 private:
  static bool readWithin(st::FrameSocket& socket, st::ReceivedFrame* frame) {
    pollfd ready{socket.fd(), POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return false;
    return socket.read(frame) == st::IoResult::kOk;
  }

  // Reads whatever the client sends on any socket and answers its calls, until the client's
  // control socket closes or the script hangs up.
  void serve(st::FrameSocket& control) {
    std::vector<std::unique_ptr<st::FrameSocket>> channels;
    for (;;) {
      std::vector<pollfd> ready;
      ready.push_back({control.fd(), POLLIN, 0});
      for (auto& channel : channels) ready.push_back({channel->fd(), POLLIN, 0});
      if (poll(ready.data(), ready.size(), 10000) <= 0) return;
      if (ready[0].revents != 0) {
        st::ReceivedFrame frame;
        if (control.read(&frame) != st::IoResult::kOk) return;
        if (frame.header.type == st::FrameType::kNewChannel && channels.size() < 8) {
          channels.push_back(std::make_unique<st::FrameSocket>(frame.fds.release(0),
                                                               st::FrameSocket::ReadMode::kGreedy));
        }
        continue;
      }
      for (size_t i = 0; i < channels.size(); ++i) {
        if (ready[i + 1].revents == 0) continue;
        st::ReceivedFrame frame;
        if (channels[i]->read(&frame) != st::IoResult::kOk) {
          channels.erase(channels.begin() + static_cast<long>(i));
          break;
        }
        if (frame.header.type != st::FrameType::kTransaction) continue;
        if (!answer(*channels[i], frame.header)) return;  // hang up
        break;
      }
    }
  }

  // Answers one call; false to hang up.
  bool answer(st::FrameSocket& channel, const st::FrameHeader& call) {
    bool exhausted = script_.empty();
    uint8_t choice = exhausted ? 1 : script_.u8() % 4;
    WireReply reply;
    binder_status_t status = STATUS_OK;
    switch (choice) {
      case 0:
        status = script_.i32();
        break;
      case 1:
      case 2: {
        fuzz::ParcelRecipe recipe;
        if (!exhausted) recipe = fuzz::ParcelRecipe::read(script_);
        bool isRoot = call.target == 0 && call.code == st::kRootCode;
        bool isQuery = call.code == kInterfaceTransaction;
        if (choice == 1 && (isRoot || isQuery)) {
          honest(isRoot, &reply);
        } else if (exhausted) {
          return false;
        } else {
          fromRecipe(recipe, &reply);
        }
        break;
      }
      default:
        return false;
    }
    st::OutgoingFrame frame;
    frame.header.type = st::FrameType::kReply;
    frame.header.code = static_cast<uint32_t>(status);
    frame.header.dataSize = static_cast<uint32_t>(reply.data.size());
    frame.header.objectCount = reply.objects;
    frame.header.fdCount = static_cast<uint32_t>(reply.fds.size());
    frame.data = reply.data.data();
    frame.table = reply.table.data();
    frame.fds = reply.fds.data();
    if ((call.flags & FLAG_ONEWAY) != 0) return true;
    return channel.write(frame) == st::IoResult::kOk;
  }

  // What a real camera service says: its descriptor, or its root object (id 1).
  static void honest(bool root, WireReply* reply) {
    ndk::ScopedAParcel parcel(AParcel_create());
    if (root) {
      ndk::SpAIBinder stand(fuzz::newFuzzObject());
      if (AParcel_writeStrongBinder(parcel.get(), stand.get()) != STATUS_OK) fail("binder");
      reply->data = binder_host::parcelData(parcel.get());
      reply->add(st::ObjectKind::kSenderBinder, 0, 1);
    } else {
      const char* descriptor = ISecureCamera::descriptor;
      if (AParcel_writeString(parcel.get(), descriptor,
                              static_cast<int32_t>(std::strlen(descriptor))) != STATUS_OK) {
        fail("descriptor");
      }
      reply->data = binder_host::parcelData(parcel.get());
    }
  }

  static void fromRecipe(const fuzz::ParcelRecipe& recipe, WireReply* reply) {
    reply->data = recipe.data;
    for (const fuzz::RecipeObject& object : recipe.objects) {
      switch (object.kind) {
        case fuzz::ObjectKind::kFd:
          reply->add(st::ObjectKind::kFd, object.offset, reply->fds.size());
          reply->fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
          break;
        case fuzz::ObjectKind::kProxy:
          reply->add(st::ObjectKind::kReceiverBinder, object.offset, 1 + object.offset % 4);
          break;
        case fuzz::ObjectKind::kLocalBinder:
        case fuzz::ObjectKind::kCallback:
          reply->add(st::ObjectKind::kSenderBinder, object.offset, 1 + object.offset % 8);
          break;
      }
    }
  }

  int listener_;
  uint8_t welcome_;
  std::vector<uint8_t> scriptBytes_;
  fuzz::ByteReader script_;
};

std::vector<uint8_t> argumentBytes(fuzz::ByteReader& in) {
  return in.bytes(in.u8());
}

// One call of the camera proxy, as fuzz::CameraCall says.
void callOnce(fuzz::ByteReader& in, ISecureCamera& camera,
              const std::shared_ptr<QuietCallback>& callback) {
  using Call = fuzz::CameraCall;
  int32_t result = kSentinel;
  ndk::ScopedAStatus status;
  switch (static_cast<Call>(in.u8() % static_cast<uint8_t>(Call::kCount))) {
    case Call::kInitCameraHal:
      status = camera.InitCameraHal(&result);
      break;
    case Call::kStartCamera: {
      int32_t value = in.i32();
      std::vector<uint8_t> data = argumentBytes(in);
      uint8_t shape = in.u8();
      std::optional<NativeHandle> handle;
      if ((shape & 0x80) != 0) {
        handle.emplace();
        for (int i = 0; i < (shape & 3); ++i) {
          handle->fds.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        for (int i = 0; i < ((shape >> 2) & 7); ++i) handle->ints.push_back(in.i32());
      }
      status = camera.StartCamera(value, data, handle, &result);
      break;
    }
    case Call::kInitCameraTa: {
      int32_t value = in.i32();
      std::vector<uint8_t> data = argumentBytes(in);
      bool withCallback = in.u8() % 3 != 0;
      status = camera.InitCameraTa(value, data, withCallback ? callback : nullptr, &result);
      break;
    }
    case Call::kEndCamera:
      status = camera.EndCamera(&result);
      break;
    case Call::kSendData: {
      int32_t value = in.i32();
      std::vector<uint8_t> data = argumentBytes(in);
      status = camera.SendData(value, data, &result);
      break;
    }
    case Call::kGetData: {
      int32_t value = in.i32();
      std::vector<uint8_t> data(in.u16() % 4096, 0x3c);
      status = camera.GetData(value, &data, &result);
      if (!status.isOk() && status.getExceptionCode() != EX_TRANSACTION_FAILED &&
          result != kSentinel) {
        fail("GetData with an error status wrote its result");
      }
      return;
    }
    case Call::kVersion: {
      int32_t version = 0;
      (void)camera.getInterfaceVersion(&version);
      return;
    }
    case Call::kHash:
    case Call::kCount: {
      std::string hash;
      (void)camera.getInterfaceHash(&hash);
      return;
    }
  }
  if (!status.isOk() && result != kSentinel) fail("failed call wrote its result");
}

std::string g_socket_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/sc-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
  g_socket_path = std::string(pattern) + "/service";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::ResourceBaseline baseline;
  std::weak_ptr<QuietCallback> callbackGone;
  {
    uint8_t welcome = in.u8() % 4;
    std::vector<uint8_t> callBytes = in.block();
    std::vector<uint8_t> script = in.bytes(in.remaining());

    unlink(g_socket_path.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, g_socket_path.c_str(), g_socket_path.size() + 1);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0) {
      fail("cannot listen");
    }
    FakeService service(listener, welcome, std::move(script));
    std::thread serving([&service] { service.run(); });

    std::shared_ptr<st::Session> session;
    std::atomic<int> ends{0};
    binder_status_t connected = st::Session::connect(
        g_socket_path, 0, [&ends] { ends.fetch_add(1); }, &session);
    if (connected == STATUS_OK) {
      std::shared_ptr<QuietCallback> callback = ndk::SharedRefBase::make<QuietCallback>();
      callbackGone = callback;
      binder_status_t status = STATUS_OK;
      ndk::SpAIBinder root(session->root(&status));
      std::shared_ptr<ISecureCamera> camera = ISecureCamera::fromBinder(root);
      fuzz::ByteReader calls(callBytes.data(), callBytes.size());
      for (int i = 0; camera != nullptr && i < 16 && !calls.empty(); ++i) {
        callOnce(calls, *camera, callback);
      }
      camera.reset();
      root = ndk::SpAIBinder();
      session->end("the harness is done");
      // The control thread runs the end (once) and then lets go of the session.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (ends.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (ends.load() != 1) fail("the session did not end exactly once");
      session.reset();
    }
    serving.join();
    close(listener);
  }
  baseline.awaitSessionThreads(
      [&] { return callbackGone.expired() && fuzz::liveFuzzObjects() == 0; });
  if (!callbackGone.expired()) fail("a callback outlived its session");
  baseline.expectUnchanged("client_session");
  return 0;
}
