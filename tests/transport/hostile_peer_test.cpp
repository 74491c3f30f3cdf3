// A peer that sends garbage, truncated or oversize frames, forged object ids or surplus
// descriptors loses its own session and nothing else: the service survives, keeps serving a
// well-behaved client meanwhile, and keeps no descriptor of the bad peer.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "echo_client.h"
#include "echo_process.h"
#include "echo_protocol.h"
#include "process_counts.h"
#include "raw_peer.h"
#include "transport_param.h"

namespace binder_test {
namespace {

constexpr uint32_t kTransaction = 1, kReply = 2, kHello = 3, kRelease = 5, kNewChannel = 6;
constexpr uint32_t kChannelRefused = 11;
constexpr uint32_t kSharedTransaction = 8, kSharedReply = 9, kRegionReturn = 10;
// The size of a receive region, 1 MiB - 8 KiB, as the transport makes them.
constexpr uint64_t kRegionBytes = 1048576 - 8192;
constexpr uint32_t kMine = 1, kYours = 2, kFdObject = 3;

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int> memfds(int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) fds.push_back(memfd_create("hostile", MFD_CLOEXEC));
  return fds;
}

void closeAll(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

// A memfd of `size` bytes with `seals`, as a peer would hand over its receive region.
int regionMemfd(size_t size, int seals) {
  int fd = memfd_create("hostile-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0 &&
      (seals == 0 || fcntl(fd, F_ADD_SEALS, seals) == 0)) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// A hello that hands over `fd` as a receive region of `announced` bytes; closes `fd`.
int helloWithRegion(RawPeer& bad, int fd, uint64_t announced) {
  EXPECT_GE(fd, 0);
  RawPeer::send(bad.fd(), rawHeader(kHello, 1, 0, 0, 0, 1, announced), {fd});
  close(fd);
  return bad.fd();
}

// The 8-byte region reference of a shared frame.
std::vector<uint8_t> regionRef(uint32_t offset, uint32_t reserved = 0) {
  std::vector<uint8_t> bytes = rawObject(offset, reserved, 0);
  bytes.resize(8);
  return bytes;
}

// What the bad peer does after connecting; returns the socket that must see the session end.
using Attack = std::function<int(RawPeer&)>;

struct AttackCase {
  const char* name;
  Attack attack;
};

void PrintTo(const AttackCase& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class SocketTransportHostilePeer : public SocketTransportTest,
                                   public testing::WithParamInterface<AttackCase> {};

TEST_P(SocketTransportHostilePeer, EndsOnlyThatSession) {
  EchoProcess service(uniqueName("hostile"));
  ndk::SpAIBinder good = service.binder();
  ASSERT_NE(good.get(), nullptr);
  int fdsBefore = 0;
  ASSERT_EQ(STATUS_OK, askInt(good.get(), kFdCount, &fdsBefore));

  std::string path = serviceDir() + "/" + service.instance();
  path.replace(path.rfind('/'), 1, "%2F");
  {
    RawPeer bad(path);
    ASSERT_GE(bad.fd(), 0);
    int watched = GetParam().attack(bad);
    ASSERT_GE(watched, 0);
    // The good client is served while the bad one is being dealt with.
    int32_t value = 0;
    std::vector<uint8_t> back;
    EXPECT_EQ(STATUS_OK, echo(good.get(), 9, {1, 2}, &value, &back));
    EXPECT_TRUE(RawPeer::closedByPeer(watched)) << GetParam().name;
  }
  int32_t value = 0;
  std::vector<uint8_t> back;
  EXPECT_EQ(STATUS_OK, echo(good.get(), 10, {3}, &value, &back));
  EXPECT_EQ(10, value);
  // Nothing of the bad peer stays open in the service.
  int fdsAfter = -1;
  EXPECT_TRUE(eventually([&] {
    return askInt(good.get(), kFdCount, &fdsAfter) == STATUS_OK && fdsAfter == fdsBefore;
  })) << fdsAfter
      << " descriptors, " << fdsBefore << " before";
}

std::vector<uint8_t> transaction(uint64_t target, const std::vector<uint8_t>& data,
                                 const std::vector<std::vector<uint8_t>>& objects,
                                 uint32_t fdCount) {
  std::vector<uint8_t> frame = rawHeader(kTransaction, 1, 0, static_cast<uint32_t>(data.size()),
                                         static_cast<uint32_t>(objects.size()), fdCount, target) +
                               data;
  for (const auto& object : objects) frame = frame + object;
  return frame;
}

// 24 bytes of a flat object of `type` (the receiver checks it against the table).
std::vector<uint8_t> flat(uint32_t type) {
  std::vector<uint8_t> bytes(24, 0);
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(type >> (8 * i));
  return bytes;
}

const AttackCase kAttacks[] = {
    {"garbage_instead_of_hello",
     [](RawPeer& bad) {
       RawPeer::send(bad.fd(), std::vector<uint8_t>(64, 0xee));
       return bad.fd();
     }},
    {"garbage_after_hello",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       RawPeer::send(bad.fd(), std::vector<uint8_t>(100, 0x5a));
       return bad.fd();
     }},
    {"oversize_frame",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       RawPeer::send(bad.fd(), rawHeader(kTransaction, 1, 1, 0x7fffffff, 0, 0, 1));
       return bad.fd();
     }},
    {"truncated_frame_then_close",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       RawPeer::send(channel,
                     rawHeader(kTransaction, 1, 0, 400, 0, 0, 1) + std::vector<uint8_t>(100, 0));
       shutdown(channel, SHUT_WR);
       return bad.fd();
     }},
    {"transaction_for_a_forged_object",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       RawPeer::send(channel, transaction(12345, std::vector<uint8_t>(8, 0), {}, 0));
       return channel;
     }},
    {"reference_to_a_forged_object",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       // The root object (0) is real; the object in the data claims to be the service's own #777.
       RawPeer::send(channel, transaction(0, flat(0x73682a85), {rawObject(0, kYours, 777)}, 0));
       return channel;
     }},
    {"more_descriptors_than_announced",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       std::vector<int> fds = memfds(5);
       RawPeer::send(channel, transaction(0, flat(0x66642a85), {rawObject(0, kFdObject, 0)}, 1),
                     fds);
       closeAll(fds);
       return channel;
     }},
    {"descriptors_on_a_release",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       std::vector<int> fds = memfds(3);
       RawPeer::send(bad.fd(), rawHeader(kRelease, 1, 0, 0, 0, 0, 1), fds);
       closeAll(fds);
       return bad.fd();
     }},
    {"release_of_an_object_never_sent",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       RawPeer::send(bad.fd(), rawHeader(kRelease, 1, 0, 0, 0, 0, 99));
       return bad.fd();
     }},
    {"two_way_call_on_the_control_socket",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       RawPeer::send(bad.fd(), transaction(0, {}, {}, 0));
       return bad.fd();
     }},
    {"reply_that_nobody_asked_for",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       RawPeer::send(channel, rawHeader(kReply, 0, 0, 0, 0, 0, 0));
       return channel;
     }},
    {"a_new_channel_that_is_not_a_socket",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       std::vector<int> fds = memfds(1);
       RawPeer::send(bad.fd(), rawHeader(kNewChannel, 0, 0, 0, 0, 1, 0), fds);
       closeAll(fds);
       return bad.fd();
     }},
    {"more_channels_than_the_service_serves",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       for (int i = 0; i < 40; ++i) bad.openChannel();
       return bad.fd();
     }},
    {"object_that_does_not_match_its_bytes",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       // Announced as a binder of the sender, but the flat object says descriptor.
       RawPeer::send(channel, transaction(0, flat(0x66642a85), {rawObject(0, kMine, 5)}, 0));
       return channel;
     }},
    {"a_region_not_sealed_against_shrinking",
     [](RawPeer& bad) {
       return helloWithRegion(bad, regionMemfd(kRegionBytes, F_SEAL_GROW), kRegionBytes);
     }},
    {"a_region_smaller_than_announced",
     [](RawPeer& bad) {
       return helloWithRegion(bad, regionMemfd(4096, F_SEAL_SHRINK), kRegionBytes);
     }},
    {"a_region_larger_than_a_region_may_be",
     [](RawPeer& bad) {
       return helloWithRegion(bad, regionMemfd(4 * kRegionBytes, F_SEAL_SHRINK), 4 * kRegionBytes);
     }},
    {"a_region_that_is_not_a_memfd",
     [](RawPeer& bad) {
       int pipeFds[2];
       EXPECT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
       close(pipeFds[1]);
       return helloWithRegion(bad, pipeFds[0], 4096);
     }},
    {"shared_data_past_the_end_of_the_region",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       RawPeer::send(channel, rawHeader(kSharedTransaction, 1, 0, 64, 0, 0, 0) +
                                  regionRef(static_cast<uint32_t>(kRegionBytes - 32)));
       return channel;
     }},
    {"shared_data_with_a_reserved_word",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       int channel = bad.openChannel();
       RawPeer::send(channel, rawHeader(kSharedTransaction, 1, 0, 64, 0, 0, 0) + regionRef(0, 1));
       return channel;
     }},
    {"a_return_without_a_region",
     [](RawPeer& bad) {
       EXPECT_TRUE(bad.handshake());
       RawPeer::send(bad.fd(), rawHeader(kRegionReturn, 0, 0, 0, 0, 0, 0));
       return bad.fd();
     }},
    {"a_return_of_a_place_never_given",
     [](RawPeer& bad) {
       int region = regionMemfd(kRegionBytes, F_SEAL_SHRINK);
       EXPECT_TRUE(bad.handshake(region, kRegionBytes));
       close(region);
       RawPeer::send(bad.fd(), rawHeader(kRegionReturn, 0, 0, 0, 0, 0, 64));
       return bad.fd();
     }},
};

INSTANTIATE_TEST_SUITE_P(Attacks, SocketTransportHostilePeer, testing::ValuesIn(kAttacks),
                         [](const testing::TestParamInfo<AttackCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST_F(SocketTransportTest, APeerThatNeverSpeaksDoesNotBlockOthers) {
  EchoProcess service(uniqueName("silent"));
  ndk::SpAIBinder good = service.binder();
  ASSERT_NE(good.get(), nullptr);
  std::string path = serviceDir() + "/" + service.instance();
  path.replace(path.rfind('/'), 1, "%2F");
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(std::make_unique<RawPeer>(path));
  int32_t value = 0;
  std::vector<uint8_t> back;
  EXPECT_EQ(STATUS_OK, echo(good.get(), 1, {1}, &value, &back));
  // After the handshake time (5 s) they are let go.
  EXPECT_TRUE(RawPeer::closedByPeer(silent[0]->fd(), 15));
}

// The sanitizers' allocators keep freed memory back on purpose and give every thread memory of
// their own, so resident memory says nothing about the platform there; nor does it under a
// user-mode emulator, which counts its own in (residentMemoryIsItsOwn says so when it runs).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedMemory = true;
#else
constexpr bool kSanitizedMemory = false;
#endif
bool residentMemoryMeansSomething(const char* bound) {
  return !kSanitizedMemory && residentMemoryIsItsOwn(bound);
}

std::string socketOf(const std::string& dir, const std::string& instance) {
  std::string path = dir + "/" + instance;
  path.replace(path.rfind('/'), 1, "%2F");
  return path;
}

// One process may hold only its share of a name's sessions, before or after the handshake; the
// connections beyond it are told why at once, and another process still gets in.
TEST_F(SocketTransportTest, AProcessHoldsOnlyItsShareOfTheSessions) {
  EchoProcess service(uniqueName("share"));
  ASSERT_NE(service.binder().get(), nullptr);  // published (this process takes one share)
  const std::string path = socketOf(serviceDir(), service.instance());
  std::vector<std::unique_ptr<RawPeer>> held;
  int welcomed = 0;
  int busy = 0;
  for (int i = 0; i < 64; ++i) {
    held.push_back(std::make_unique<RawPeer>(path));
    ASSERT_GE(held.back()->fd(), 0);
    // Half of them stay silent, half say hello and then nothing more.
    if (i % 2 == 1) continue;
    int32_t status = held.back()->handshakeStatus();
    if (status == STATUS_OK) ++welcomed;
    if (status == STATUS_WOULD_BLOCK) ++busy;
  }
  EXPECT_LE(welcomed, 8);
  EXPECT_GE(busy, 32 - 8) << "the refused ones are told the truth";
  // Another process (the lookup's) is served while this one holds its share.
  EXPECT_EQ(0, runEchoProgram({service.instance(), "lookup"}));
}

// A session that only said hello, and holds nothing, is let go after a while (as a silent
// connection is after the handshake time), so it cannot keep a slot.
TEST_F(SocketTransportTest, ASessionThatHoldsNothingAndSaysNothingIsLetGo) {
  EchoProcess service(uniqueName("idle"));
  ASSERT_NE(service.binder().get(), nullptr);
  RawPeer idle(socketOf(serviceDir(), service.instance()));
  ASSERT_TRUE(idle.handshake());
  EXPECT_TRUE(RawPeer::closedByPeer(idle.fd(), 60));
}

// Headers that announce a large frame before the handshake make the service allocate nothing.
TEST_F(SocketTransportTest, LargeFramesAnnouncedBeforeTheHandshakeCostNoMemory) {
  EchoProcess service(uniqueName("announce"));
  ASSERT_NE(service.binder().get(), nullptr);  // published (this process takes one share)
  const std::string path = socketOf(serviceDir(), service.instance());
  ProcessStats before = settledStats(service.pid());
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(std::make_unique<RawPeer>(path));
    RawPeer::send(peers.back()->fd(), rawHeader(kTransaction, 1, 1, 1048576, 0, 0, 1));
  }
  // Either the service turns them away or it holds memory for them (8 MiB if each header had
  // its body allocated): wait for whichever comes first. Under the sanitizers resident memory
  // grows by more than that for reasons of their own, so there only the closing ends the wait.
  // (A connection beyond this process's share gets its refusal to read before the end.)
  auto closed = [&] {
    for (auto& peer : peers) {
      char bytes[64];
      ssize_t got;
      while ((got = recv(peer->fd(), bytes, sizeof(bytes), MSG_DONTWAIT)) > 0) {
      }
      if (got != 0 && errno != ECONNRESET) return false;
    }
    return true;
  };
  const bool boundMemory = residentMemoryMeansSomething("the service's memory for the headers");
  ProcessStats during;
  bool settled = eventually([&] {
    during = readProcessStats(service.pid());
    return closed() || (boundMemory && during.rssKiB - before.rssKiB >= 6144);
  });
  EXPECT_TRUE(settled);
  if (boundMemory) {
    EXPECT_LT(during.rssKiB - before.rssKiB, 4096)
        << describe(before) << " -> " << describe(during);
  }
  EXPECT_TRUE(closed());
}

uint32_t get32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// The data of a kEchoSize request for `n` bytes, interface token first.
std::vector<uint8_t> echoSizeRequest(int32_t n) {
  AParcel* parcel = AParcel_create();
  AParcel_writeInt32(parcel, static_cast<int32_t>(0x80000000u));  // strict-mode policy
  AParcel_writeInt32(parcel, -1);                                 // no work source
  AParcel_writeInt32(parcel, 0x53595354);                         // 'SYST'
  AParcel_writeString(parcel, kEchoDescriptor, static_cast<int32_t>(strlen(kEchoDescriptor)));
  AParcel_writeInt32(parcel, n);
  std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(parcel)));
  AParcel_marshal(parcel, bytes.data(), 0, bytes.size());
  AParcel_delete(parcel);
  return bytes;
}

// The object id of the service's binder, from the root object's answer to a call on `channel`
// (sent with `data`); false if the answer is not a reply with one object.
bool serviceObjectId(int channel, const std::vector<uint8_t>& data, uint64_t* id) {
  std::vector<uint8_t> header;
  std::vector<uint8_t> body;
  if (!RawPeer::send(channel, transaction(0, data, {}, 0)) ||
      !RawPeer::receive(channel, 32, &header) || get32(&header[0]) != kReply ||
      get32(&header[16]) != 1u) {
    return false;
  }
  uint32_t rootSize = get32(&header[12]);
  if (!RawPeer::receive(channel, rootSize + 16, &body)) return false;
  *id = get32(&body[rootSize + 8]) | static_cast<uint64_t>(get32(&body[rootSize + 12])) << 32;
  return true;
}

// A peer that keeps every place of its region the service wrote a reply into: the service
// stays within the region (never more than it holds), sends what no longer fits on the socket,
// and uses a place again once it comes back, by a frame or through the return area of the
// service's own region (the parameter).
class SocketTransportKeeper : public SocketTransportTest,
                              public testing::WithParamInterface<bool> {};

TEST_P(SocketTransportKeeper, APeerThatKeepsItsRegionGetsTheRestOnTheSocket) {
  const bool throughReturnArea = GetParam();
  EchoProcess service(uniqueName("keeper"));
  ndk::SpAIBinder good = service.binder();
  ASSERT_NE(good.get(), nullptr);
  std::string path = serviceDir() + "/" + service.instance();
  path.replace(path.rfind('/'), 1, "%2F");

  RawPeer keeper(path);
  int regionFd = regionMemfd(kRegionBytes, F_SEAL_SHRINK);
  ASSERT_GE(regionFd, 0);
  void* mapped = mmap(nullptr, kRegionBytes, PROT_READ, MAP_SHARED, regionFd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const uint8_t* region = static_cast<const uint8_t*>(mapped);
  int serviceRegionFd = -1;
  ASSERT_TRUE(keeper.handshake(regionFd, kRegionBytes, &serviceRegionFd));
  close(regionFd);
  ASSERT_GE(serviceRegionFd, 0);
  // A well-behaved peer only writes the service's region; this one maps it as such.
  void* serviceMapped =
      mmap(nullptr, kRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, serviceRegionFd, 0);
  close(serviceRegionFd);
  ASSERT_NE(serviceMapped, MAP_FAILED);
  uint8_t* returnArea = static_cast<uint8_t*>(serviceMapped) + kRegionBytes - 4096;
  int channel = keeper.openChannel();
  ASSERT_GE(channel, 0);

  // The service's binder, from the root object.
  uint64_t id = 0;
  ASSERT_TRUE(serviceObjectId(channel, {}, &id));
  std::vector<uint8_t> header;
  std::vector<uint8_t> body;

  // Three replies of 400000 bytes: two fit the region, the third does not.
  constexpr int32_t kBytes = 400000;
  const std::vector<uint8_t> request = echoSizeRequest(kBytes);
  std::vector<uint32_t> types;
  std::vector<uint32_t> offsets;
  // A return frame is read by the service's control thread, so a call may still overtake it:
  // then the reply comes on the socket and the call is made again. The return area is read
  // by the call itself.
  int overtaken = 0;
  for (int call = 0; call < 4; ++call) {
    if (call == 3 && overtaken > 0) {
      // Returned already.
    } else if (call == 3 && throughReturnArea) {
      // Handing the first place back makes room again: entry 0 of the ring, then the count.
      std::memcpy(returnArea + 64, &offsets[0], 4);
      uint32_t count = 1;
      __atomic_store_n(reinterpret_cast<uint32_t*>(returnArea), count, __ATOMIC_RELEASE);
    } else if (call == 3) {
      ASSERT_TRUE(RawPeer::send(keeper.fd(), rawHeader(kRegionReturn, 0, 0, 0, 0, 0, offsets[0])));
    }
    ASSERT_TRUE(RawPeer::send(channel, rawHeader(kTransaction, kEchoSize, 0,
                                                 static_cast<uint32_t>(request.size()), 0, 0, id) +
                                           request));
    ASSERT_TRUE(RawPeer::receive(channel, 32, &header)) << call;
    uint32_t type = get32(&header[0]);
    ASSERT_EQ(get32(&header[4]), 0u) << "status of call " << call;
    uint32_t size = get32(&header[12]);
    ASSERT_EQ(size, 4u + kBytes);
    const uint8_t* data = nullptr;
    if (type == kSharedReply) {
      ASSERT_TRUE(RawPeer::receive(channel, 8, &body));
      uint32_t offset = get32(&body[0]);
      ASSERT_LE(offset + size, kRegionBytes);
      offsets.push_back(offset);
      data = region + offset;
    } else {
      ASSERT_EQ(type, kReply) << call;
      ASSERT_TRUE(RawPeer::receive(channel, size, &body));
      offsets.push_back(UINT32_MAX);
      data = body.data();
    }
    ASSERT_EQ(get32(data), static_cast<uint32_t>(kBytes));
    for (size_t i = 0; i < kBytes; ++i) {
      ASSERT_EQ(data[4 + i], i % 251) << "byte " << i << " of call " << call;
    }
    if (call == 3 && !throughReturnArea && type == kReply && ++overtaken < 100) {
      offsets.pop_back();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      call = 2;  // the same call again, without another return
      continue;
    }
    types.push_back(type);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{kSharedReply, kSharedReply, kReply, kSharedReply}));
  EXPECT_EQ(offsets[3], offsets[0]) << "the place handed back is used again";

  // Meanwhile the service serves others as ever.
  int32_t value = 0;
  std::vector<uint8_t> back;
  EXPECT_EQ(STATUS_OK, echo(good.get(), 4, std::vector<uint8_t>(300000, 7), &value, &back));
  EXPECT_EQ(back.size(), 300000u);
  munmap(mapped, kRegionBytes);
  munmap(serviceMapped, kRegionBytes);
}

INSTANTIATE_TEST_SUITE_P(HowPlacesComeBack, SocketTransportKeeper, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "through_the_return_area" : "by_frame");
                         });

// Peers that made large calls on every channel they may open (a megabyte request to the root, a
// megabyte reply that the service's own code made) and then idle leave the service holding no
// thread of theirs (only the event loop's, which watches their sockets) and little memory: a
// freed megabyte is not kept per serving thread. Once they are gone the service is back near its
// fresh size: the megabytes were not kept in the allocator's arenas of the threads that served
// them.
TEST_F(SocketTransportTest, IdleChannelsAfterLargeCallsKeepLittleMemory) {
  EchoProcess service(uniqueName("large"));
  ASSERT_NE(service.binder().get(), nullptr);  // this process takes one share
  const std::string path = socketOf(serviceDir(), service.instance());
  constexpr int kSessions = 7;  // the rest of this process's share
  constexpr int kChannels = 5;  // what the echo service serves per session (4 threads + 1)
  // Once the serving thread of this process's lookup ended (a moment after the call).
  ProcessStats before = settledStats(service.pid());
  std::vector<std::unique_ptr<RawPeer>> peers;
  const std::vector<uint8_t> megabyte(1048576, 0x33);
  constexpr int32_t kReplyBytes = 1000000;
  const std::vector<uint8_t> request = echoSizeRequest(kReplyBytes);
  for (int s = 0; s < kSessions; ++s) {
    peers.push_back(std::make_unique<RawPeer>(path));
    ASSERT_TRUE(peers.back()->handshake());
    for (int c = 0; c < kChannels; ++c) {
      int channel = peers.back()->openChannel();
      uint64_t id = 0;
      ASSERT_TRUE(serviceObjectId(channel, megabyte, &id));
      ASSERT_TRUE(RawPeer::send(
          channel,
          rawHeader(kTransaction, kEchoSize, 0, static_cast<uint32_t>(request.size()), 0, 0, id) +
              request));
      std::vector<uint8_t> header;
      std::vector<uint8_t> body;
      ASSERT_TRUE(RawPeer::receive(channel, 32, &header));
      ASSERT_EQ(get32(&header[0]), kReply);
      ASSERT_EQ(get32(&header[12]), 4u + kReplyBytes);
      ASSERT_TRUE(RawPeer::receive(channel, 4 + kReplyBytes, &body));
    }
  }
  // The serving threads end a moment after their last call.
  EXPECT_TRUE(
      eventually([&] { return readProcessStats(service.pid()).threads == before.threads; }));
  ProcessStats idle = settledStats(service.pid());
  EXPECT_EQ(before.threads, idle.threads);
  // 35 MiB and more if every serving thread kept its megabytes.
  if (residentMemoryMeansSomething("the idle service's memory after large calls")) {
    EXPECT_LT(idle.rssKiB - before.rssKiB, 20 * 1024)
        << describe(before) << " -> " << describe(idle);
  }
  peers.clear();
  ProcessStats after;
  ASSERT_TRUE(eventually([&] {
    after = settledStats(service.pid());
    return after.threads == before.threads;
  })) << describe(before)
      << " -> " << describe(after);
  if (residentMemoryMeansSomething("the service's memory once the peers are gone")) {
    EXPECT_LT(after.rssKiB - before.rssKiB, 8 * 1024)
        << describe(before) << " -> " << describe(after);
  }
}

// The lowest descriptor number `pid` does not use: with its soft limit there, it can open none.
rlim_t lowestFreeDescriptor(pid_t pid) {
  std::set<int> used;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    used.insert(std::stoi(entry.path().filename().string()));
  }
  int lowest = 0;
  while (used.count(lowest) != 0) ++lowest;
  return static_cast<rlim_t>(lowest);
}

// Whether the root answers a call on a new channel of `peer`'s session.
bool rootAnswersOnANewChannel(RawPeer& peer) {
  int channel = peer.openChannel();
  std::vector<uint8_t> reply;
  return channel >= 0 && RawPeer::send(channel, transaction(0, {}, {}, 0)) &&
         RawPeer::receive(channel, 32, &reply) && reply[0] == kReply;
}

// A service out of descriptors cannot take a new channel: that is its own shortage, so it
// refuses that channel (kChannelRefused) and keeps the peer's session, which works on once
// descriptors are free again.
TEST_F(SocketTransportTest, AChannelTheServiceHasNoDescriptorForIsRefusedAndTheSessionGoesOn) {
  EchoProcess service(uniqueName("starved"));
  ASSERT_NE(service.binder().get(), nullptr);
  RawPeer peer(socketOf(serviceDir(), service.instance()));
  ASSERT_TRUE(peer.handshake());
  // The welcome arrives while the service may still hold the region descriptor it sent with it;
  // its control thread reads the first channel only after letting that go, so once a call on
  // it is answered the service's descriptors stay as they are.
  ASSERT_TRUE(rootAnswersOnANewChannel(peer));
  rlimit previous{};
  ASSERT_EQ(0, prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &previous));
  rlimit starved = previous;
  starved.rlim_cur = lowestFreeDescriptor(service.pid());
  ASSERT_EQ(0, prlimit(service.pid(), RLIMIT_NOFILE, &starved, nullptr));
  int refusedChannel = peer.openChannel();
  ASSERT_GE(refusedChannel, 0);
  std::vector<uint8_t> notice;
  ASSERT_TRUE(RawPeer::receive(peer.fd(), 32, &notice)) << "the service ended the session";
  ASSERT_EQ(0, prlimit(service.pid(), RLIMIT_NOFILE, &previous, nullptr));
  EXPECT_EQ(kChannelRefused, notice[0]);
  EXPECT_TRUE(RawPeer::closedByPeer(refusedChannel)) << "the refused channel's other end is gone";
  // The same session takes the next channel and answers on it.
  EXPECT_TRUE(rootAnswersOnANewChannel(peer));
}

// The service's receive region as this process maps it to write into (our own is read-only);
// empty unless exactly one such mapping exists.
std::vector<uint8_t> peerRegionStart(size_t bytes) {
  std::ifstream maps("/proc/self/maps");
  uintptr_t start = 0;
  int found = 0;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("binder-receive") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string range;
    std::string permissions;
    fields >> range >> permissions;
    if (permissions.compare(0, 2, "rw") != 0) continue;
    start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    ++found;
  }
  if (found != 1) return {};
  const uint8_t* at = reinterpret_cast<const uint8_t*>(start);
  return std::vector<uint8_t>(at, at + bytes);
}

// A large call goes through the service's region before its channel turns out refused: the
// call fails and its place in the region is free again, so that the next large call is put at
// the same place (places are taken first fit from the start).
TEST_F(SocketTransportTest, ALargeCallOnARefusedChannelGivesItsPlaceInTheRegionBack) {
  EchoProcess service(uniqueName("refused-place"));
  ndk::SpAIBinder binder = service.binder();
  ASSERT_NE(binder.get(), nullptr);
  // A call held in its callback keeps the session's channel, so the next call needs a new one.
  HeldCall held(binder.get());
  rlimit previous{};
  ASSERT_EQ(0, prlimit(service.pid(), RLIMIT_NOFILE, nullptr, &previous));
  rlimit starved = previous;
  starved.rlim_cur = lowestFreeDescriptor(service.pid());
  ASSERT_EQ(0, prlimit(service.pid(), RLIMIT_NOFILE, &starved, nullptr));
  int32_t value = 0;
  std::vector<uint8_t> back;
  const binder_status_t refused =
      echo(binder.get(), 1, std::vector<uint8_t>(300000, 0xa1), &value, &back);
  ASSERT_EQ(0, prlimit(service.pid(), RLIMIT_NOFILE, &previous, nullptr));
  EXPECT_EQ(STATUS_FAILED_TRANSACTION, refused);
  const std::vector<uint8_t> second(300000, 0xb2);
  EXPECT_EQ(STATUS_OK, echo(binder.get(), 2, second, &value, &back));
  EXPECT_EQ(second, back);
  const std::vector<uint8_t> start = peerRegionStart(4096);
  ASSERT_EQ(start.size(), 4096u);
  EXPECT_EQ(0xb2, start[4000]) << "the refused call still holds the start of the region";
}

}  // namespace
}  // namespace binder_test
