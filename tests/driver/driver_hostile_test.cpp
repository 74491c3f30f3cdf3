// A hostile process against the driver transport: requests and replies that the driver carries
// but the platform must refuse, with every buffer given back and every descriptor closed.
//
// The hostile side is a RawPeer on its own descriptor of the device. Runs where BINDER_DEVICE
// names a binder device with binder-servicemanager serving it; skipped elsewhere.
#include <signal.h>

#include <cstring>
#include <thread>
#include <vector>

#include "driver/driver_service_manager.h"
#include "echo_fixture.h"
#include "raw_peer.h"
#include "seam/binder_internal.h"
#include "seam/interface_token.h"
#include "seam/parcel_internal.h"
#include "seam/transport_selector.h"

namespace {

using namespace driver_test;
using namespace binder_host::driver;
using binder_test::kEcho;
using binder_test::kEchoBinder;
using binder_test::kEchoDescriptor;
using binder_test::kOnEvent;

// Bytes of a request for `descriptor` with the interface token, as the platform writes it.
std::vector<uint8_t> tokenFor(const char* descriptor) {
  ndk::ScopedAParcel parcel(AParcel_create());
  binder_host::writeInterfaceToken(parcel.get(), descriptor);
  return binder_host::parcelData(parcel.get());
}

// True once no process holds the read end of the pipe whose write end is `writeFd`.
bool readersGone(int writeFd) {
  signal(SIGPIPE, SIG_IGN);
  char byte = 0;
  return write(writeFd, &byte, 1) < 0 && errno == EPIPE;
}

class DriverTransportHostilePeer : public DriverTransport {
 protected:
  void SetUp() override {
    DriverTransport::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(peer_.open(process_->device().path()));
  }
  RawPeer peer_;
};

TEST_F(DriverTransportHostilePeer, RefusedRequestsGiveEveryBufferBack) {
  EchoService service(uniqueName("hostile"));
  ASSERT_NE(service.get(), nullptr);
  uint32_t handle = rawCheckService(&peer_, service.name());
  ASSERT_NE(handle, 0u);
  // 4 KiB of noise per call, far more in all than the service's receive buffer holds: the calls
  // keep working only because each refused request's buffer is freed.
  RawPayload noise;
  noise.putBytes(std::vector<uint8_t>(4096, 0xab));
  for (int i = 0; i < 600; ++i) {
    RawMessage reply;
    ASSERT_EQ(peer_.call(handle, kEcho, noise, &reply), static_cast<uint32_t>(kBrReply)) << i;
    ASSERT_EQ(RawPeer::statusOf(reply), STATUS_BAD_TYPE) << i;  // no interface token
  }
}

TEST_F(DriverTransportHostilePeer, ObjectsOfTheWrongKindAreRefusedAndClosed) {
  EchoService service(uniqueName("objects"));
  ASSERT_NE(service.get(), nullptr);
  uint32_t handle = rawCheckService(&peer_, service.name());
  ASSERT_NE(handle, 0u);

  // A weak reference to one of the peer's own objects where a binder is expected.
  RawPayload weak;
  weak.putBytes(tokenFor(kEchoDescriptor));
  weak.putObject(FlatObject{kTypeWeakBinder, kLocalNodeFlags, 0x5000, 0x6000});
  weak.putU32(0x0c);
  RawMessage reply;
  ASSERT_EQ(peer_.call(handle, kEchoBinder, weak, &reply), static_cast<uint32_t>(kBrReply));
  EXPECT_EQ(RawPeer::statusOf(reply), STATUS_BAD_VALUE);

  // A descriptor where a binder is expected: the call fails and the service's copy of the
  // descriptor is closed before it answers.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  RawPayload fd;
  fd.putBytes(tokenFor(kEchoDescriptor));
  fd.putObject(FlatObject{kTypeFd, 0, static_cast<uint32_t>(fds[0]), 0});
  ASSERT_EQ(peer_.call(handle, kEchoBinder, fd, &reply), static_cast<uint32_t>(kBrReply));
  EXPECT_NE(RawPeer::statusOf(reply), STATUS_OK);
  close(fds[0]);
  EXPECT_TRUE(readersGone(fds[1]));
  close(fds[1]);
}

TEST_F(DriverTransportHostilePeer, TheServiceManagerSurvivesHostileRequests) {
  const std::vector<uint8_t> token = tokenFor("android.os.IServiceManager");
  auto withToken = [&](std::vector<uint32_t> words) {
    RawPayload payload;
    payload.putBytes(token);
    for (uint32_t w : words) payload.putU32(w);
    return payload;
  };
  RawPayload noise;
  noise.putBytes(std::vector<uint8_t>(64, 0xcd));
  RawPayload fdForBinder = withToken({1, 'a', 0});  // name "a"
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fdForBinder.putObject(FlatObject{kTypeFd, 0, static_cast<uint32_t>(fds[0]), 0});
  fdForBinder.putU32(0);
  fdForBinder.putU32(8);
  struct Case {
    const char* what;
    uint32_t code;
    RawPayload payload;
  } cases[] = {
      {"no token", 2, noise},
      {"string longer than the data", 2, withToken({0x7fffffff, 0x41414141})},
      {"negative string length", 2, withToken({0xfffffff0u})},
      {"name only, no binder", 3, withToken({1, 'a', 0})},
      {"descriptor where the binder goes", 3, fdForBinder},
      {"notifications", 5, withToken({1, 'a', 0})},
      {"unknown method", 999, withToken({})},
      {"system code without a token", 0x5f444d50, noise},
  };
  for (const Case& c : cases) {
    RawMessage reply;
    EXPECT_EQ(peer_.call(0, c.code, c.payload, &reply), static_cast<uint32_t>(kBrReply)) << c.what;
    // Either a failed status or an exception header: never a registered binder.
    bool refused = RawPeer::statusOf(reply) != 0 ||
                   (reply.data.size() >= 4 &&
                    (reply.data[0] | reply.data[1] | reply.data[2] | reply.data[3]) != 0);
    EXPECT_TRUE(refused) << c.what;
  }
  close(fds[0]);
  EXPECT_TRUE(readersGone(fds[1]));  // the service manager closed what it was sent
  close(fds[1]);
  // It still serves.
  EchoService service(uniqueName("after-hostile"));
  ASSERT_NE(service.get(), nullptr);
  EXPECT_TRUE(binder_host::driver::isDeclared(service.name().c_str()));
}

TEST_F(DriverTransportHostilePeer, HostileRepliesFailTheCallAndLeakNothing) {
  const std::string name = uniqueName("replies");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Case {
    const char* what;
    binder_status_t expected;
    void (*fill)(RawPayload* reply, uint32_t* flags, int fd);
  } cases[] = {
      {"status word of 8 bytes", STATUS_FAILED_TRANSACTION,
       [](RawPayload* r, uint32_t* f, int) {
         *f = kTfStatusCode;
         r->putU32(0);
         r->putU32(0);
       }},
      {"positive status", STATUS_FAILED_TRANSACTION,
       [](RawPayload* r, uint32_t* f, int) {
         *f = kTfStatusCode;
         r->putU32(5);
       }},
      {"error status", STATUS_PERMISSION_DENIED,
       [](RawPayload* r, uint32_t* f, int) {
         *f = kTfStatusCode;
         r->putU32(static_cast<uint32_t>(STATUS_PERMISSION_DENIED));
       }},
      {"weak reference in the reply", STATUS_FAILED_TRANSACTION,
       [](RawPayload* r, uint32_t*, int) {
         r->putObject(FlatObject{kTypeWeakBinder, kLocalNodeFlags, 0x7000, 0x8000});
       }},
      {"descriptor, then a weak reference", STATUS_FAILED_TRANSACTION,
       [](RawPayload* r, uint32_t*, int fd) {
         r->putObject(FlatObject{kTypeFd, 0, static_cast<uint32_t>(fd), 0});
         r->putObject(FlatObject{kTypeWeakBinder, kLocalNodeFlags, 0x7000, 0x8000});
       }},
      {"a plain answer", STATUS_OK, [](RawPayload* r, uint32_t*, int) { r->putU32(7); }},
  };
  constexpr size_t kCases = sizeof(cases) / sizeof(cases[0]);

  std::thread hostile([&] {
    if (!rawAddService(&peer_, name, 0x1000, 0x2000)) return;
    size_t next = 0;
    peer_.serve([&](const RawMessage& request, RawPayload* reply, uint32_t* flags) {
      if (request.tr.code == kOnEvent && next < kCases) cases[next++].fill(reply, flags, fds[0]);
      return next < kCases;
    });
  });

  ndk::SpAIBinder remote(binder_host::waitForService(binder_host::processTransport(), name.c_str(),
                                                     std::chrono::seconds(20)));
  ASSERT_NE(remote.get(), nullptr);
  for (const Case& c : cases) {
    ndk::ScopedAParcel request(AParcel_create());
    ndk::ScopedAParcel reply(AParcel_create());
    std::shared_ptr<binder_host::Connection> connection;
    binder_host::ObjectId id = 0;
    ASSERT_TRUE(binder_host::proxyTarget(remote.get(), &connection, &id));
    EXPECT_EQ(connection->transact(id, kOnEvent, *request.get(), reply.get(), 0), c.expected)
        << c.what;
  }
  hostile.join();
  // Our copy of the descriptor from the refused reply was closed: only the pipe's own read end
  // remains, and once it goes nobody reads.
  close(fds[0]);
  EXPECT_TRUE(readersGone(fds[1]));
  close(fds[1]);
}

}  // namespace
