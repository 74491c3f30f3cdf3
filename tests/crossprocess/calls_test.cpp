// Calls between real processes, over either transport: the echo service in a process of its own,
// driven through the public NDK API. Data and statuses both ways, binder identity, descriptors,
// caller identity, callbacks nested and later, many threads, one-way order, forwarding through a
// third process.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "echo_client.h"
#include "echo_fixture.h"
#include "echo_process.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

int memfdWith(const char* content) {
  int fd = memfd_create("process-test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(strlen(content)), write(fd, content, strlen(content)));
  return fd;
}

std::string contentOf(int fd) {
  char buffer[256];
  ssize_t got = pread(fd, buffer, sizeof(buffer), 0);
  return got <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(got));
}

using EchoServiceTest = EchoFixture<>;

TEST_P(EchoServiceTest, RemoteBinderLooksRemote) {
  EXPECT_TRUE(AIBinder_isRemote(binder()));
  EXPECT_TRUE(AIBinder_isAlive(binder()));
  EXPECT_EQ(nullptr, AIBinder_getUserData(binder()));
  EXPECT_EQ(STATUS_OK, AIBinder_ping(binder()));
  // The remote descriptor decides which class fits.
  EXPECT_FALSE(AIBinder_associateClass(binder(), callbackClass()));
  EXPECT_TRUE(AIBinder_associateClass(binder(), echoClientClass()));
  EXPECT_EQ(echoClientClass(), AIBinder_getClass(binder()));
}

TEST_P(EchoServiceTest, TheSameServiceIsTheSameProxy) {
  ndk::SpAIBinder again(AServiceManager_checkService(service().instance().c_str()));
  EXPECT_EQ(again.get(), binder());
  // Sent to the service and back, it is still the one proxy.
  ndk::SpAIBinder back;
  ASSERT_EQ(STATUS_OK,
            call(
                binder(), kEchoBinder,
                [&](AParcel* in) { return AParcel_writeStrongBinder(in, binder()); },
                [&](const AParcel* out) { return AParcel_readStrongBinder(out, back.getR()); }));
  EXPECT_EQ(back.get(), binder());
}

TEST_P(EchoServiceTest, ALocalBinderComesBackAsItself) {
  auto state = std::make_shared<CallbackState>();
  ndk::SpAIBinder callback = newCallback(state);
  for (int round = 0; round < 3; ++round) {
    ndk::SpAIBinder back;
    ASSERT_EQ(STATUS_OK,
              call(
                  binder(), kEchoBinder,
                  [&](AParcel* in) { return AParcel_writeStrongBinder(in, callback.get()); },
                  [&](const AParcel* out) { return AParcel_readStrongBinder(out, back.getR()); }));
    EXPECT_EQ(back.get(), callback.get());
    EXPECT_FALSE(AIBinder_isRemote(back.get()));
  }
}

TEST_P(EchoServiceTest, ANullBinderComesBackAsNull) {
  AIBinder* back = binder();
  ASSERT_EQ(STATUS_OK,
            call(
                binder(), kEchoBinder,
                [&](AParcel* in) { return AParcel_writeStrongBinder(in, nullptr); },
                [&](const AParcel* out) { return AParcel_readStrongBinder(out, &back); }));
  EXPECT_EQ(nullptr, back);
}

using EchoSizeTest = EchoFixture<std::tuple<Transport, size_t>>;

TEST_P(EchoSizeTest, DataTravelsBothWays) {
  std::vector<uint8_t> bytes = pattern(std::get<1>(GetParam()));
  for (int32_t sent : {0, -1, 1234, INT32_MAX}) {
    int32_t value = 0;
    std::vector<uint8_t> back;
    ASSERT_EQ(STATUS_OK, echo(binder(), sent, bytes, &value, &back));
    EXPECT_EQ(sent, value);
    EXPECT_EQ(back, bytes);
  }
}

// The request also holds the interface token (52 bytes for "binder.test.IEcho"), the int32 and
// the array length: 60 bytes beside the array, so this is the largest array that fits in the
// 1 MiB a transaction carries.
constexpr size_t kLargestArray = 1048576 - 60;

INSTANTIATE_TRANSPORT_SUITE_WITH(EchoSizeTest, testing::Values<size_t>(0, 1, 3, 4096, 65536,
                                                                       1000000, kLargestArray));

using StatusTest = EchoFixture<std::tuple<Transport, binder_status_t>>;

TEST_P(StatusTest, TheServiceStatusIsTheCallersResult) {
  binder_status_t wanted = std::get<1>(GetParam());
  EXPECT_EQ(wanted,
            call(binder(), kFail, [&](AParcel* in) { return AParcel_writeInt32(in, wanted); }));
}

INSTANTIATE_TRANSPORT_SUITE_WITH(
    StatusTest, testing::Values(STATUS_OK, STATUS_BAD_VALUE, STATUS_PERMISSION_DENIED,
                                STATUS_UNKNOWN_TRANSACTION, STATUS_NO_MEMORY,
                                STATUS_UNEXPECTED_NULL, STATUS_UNKNOWN_ERROR, -1234));

TEST_P(EchoServiceTest, AnUnknownCodeIsRefusedByTheService) {
  EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, call(binder(), 999, nullptr));
  EXPECT_TRUE(AIBinder_isAlive(binder()));
}

TEST_P(EchoServiceTest, OversizeRequestFailsWithoutBeingSentAndTheSessionGoesOn) {
  std::vector<uint8_t> tooMuch(kLargestArray + 1, 1);
  int32_t value = 0;
  std::vector<uint8_t> back;
  EXPECT_EQ(STATUS_FAILED_TRANSACTION, echo(binder(), 1, tooMuch, &value, &back));
  EXPECT_EQ(STATUS_FAILED_TRANSACTION, call(
                                           binder(), kRecordOneway,
                                           [&](AParcel* in) {
                                             AParcel_writeInt32(in, 1);
                                             return ndk::AParcel_writeVector(in, tooMuch);
                                           },
                                           nullptr, FLAG_ONEWAY));
  // An oversize reply fails the same way on the service's side.
  EXPECT_EQ(STATUS_FAILED_TRANSACTION,
            call(binder(), kEchoSize, [](AParcel* in) { return AParcel_writeInt32(in, 1100000); }));
  ASSERT_EQ(STATUS_OK, echo(binder(), 2, pattern(10), &value, &back));
  EXPECT_EQ(2, value);
  EXPECT_TRUE(AIBinder_isAlive(binder()));
}

TEST_P(EchoServiceTest, DescriptorsTravelBothWaysAndNoneLeaks) {
  int servicesBefore = 0;
  ASSERT_EQ(STATUS_OK, askInt(binder(), kFdCount, &servicesBefore));
  int oursBefore = openFdCount();
  for (int round = 0; round < 20; ++round) {
    int memfd = memfdWith("hello");
    std::vector<uint8_t> content;
    ASSERT_EQ(STATUS_OK,
              call(
                  binder(), kReadFd,
                  [&](AParcel* in) { return AParcel_writeParcelFileDescriptor(in, memfd); },
                  [&](const AParcel* out) { return ndk::AParcel_readVector(out, &content); }));
    close(memfd);
    EXPECT_EQ(std::string(content.begin(), content.end()), "hello");

    int received = -1;
    std::vector<uint8_t> world = {'w', 'o', 'r', 'l', 'd'};
    ASSERT_EQ(
        STATUS_OK,
        call(
            binder(), kMakeFd, [&](AParcel* in) { return ndk::AParcel_writeVector(in, world); },
            [&](const AParcel* out) { return AParcel_readParcelFileDescriptor(out, &received); }));
    EXPECT_EQ(contentOf(received), "world");
    close(received);
  }
  EXPECT_EQ(oursBefore, openFdCount());
  // The service lets go of its copy of a sent descriptor when its reply is out, which may be
  // after this process already holds the reply (and another of its threads counts): the count
  // comes back to where it was, or something leaked.
  int servicesAfter = -1;
  EXPECT_TRUE(eventually([&] {
    return askInt(binder(), kFdCount, &servicesAfter) == STATUS_OK &&
           servicesAfter == servicesBefore;
  })) << servicesAfter
      << " descriptors, " << servicesBefore << " before";
}

TEST_P(EchoServiceTest, DumpCarriesTheDescriptor) {
  int memfd = memfdWith("");
  const char* args[] = {"-a", "b c"};
  EXPECT_EQ(STATUS_OK, AIBinder_dump(binder(), memfd, args, 2));
  EXPECT_EQ(contentOf(memfd), "dump -a b c\n");
  close(memfd);
}

TEST_P(EchoServiceTest, CallerIdentityIsThePeers) {
  int32_t uid = -1;
  int32_t pid = -1;
  int32_t servicePid = -1;
  ASSERT_EQ(STATUS_OK, call(binder(), kWhoCalls, nullptr, [&](const AParcel* out) {
              AParcel_readInt32(out, &uid);
              AParcel_readInt32(out, &pid);
              return AParcel_readInt32(out, &servicePid);
            }));
  EXPECT_EQ(static_cast<int32_t>(getuid()), uid);
  EXPECT_EQ(static_cast<int32_t>(getpid()), pid);
  EXPECT_EQ(service().pid(), servicePid);
}

TEST_P(EchoServiceTest, CallbacksRunNestedOnTheCallingThread) {
  auto state = std::make_shared<CallbackState>();
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> onCaller{0};
  state->hook = [&](int32_t) {
    if (std::this_thread::get_id() == caller) onCaller++;
    // A call back into the service from inside its callback nests once more.
    int32_t value = 0;
    std::vector<uint8_t> back;
    EXPECT_EQ(STATUS_OK, echo(binder(), 5, pattern(3), &value, &back));
  };
  ndk::SpAIBinder callback = newCallback(state);
  int32_t sum = -1;
  ASSERT_EQ(STATUS_OK, call(
                           binder(), kCallBack,
                           [&](AParcel* in) {
                             AParcel_writeStrongBinder(in, callback.get());
                             return AParcel_writeInt32(in, 5);
                           },
                           [&](const AParcel* out) { return AParcel_readInt32(out, &sum); }));
  EXPECT_EQ(20, sum);  // 2 * (0 + 1 + 2 + 3 + 4)
  EXPECT_EQ(5, state->events.load());
  EXPECT_EQ(5, onCaller.load());
}

TEST_P(EchoServiceTest, CallbacksFromAServiceThreadRunOnThePool) {
  ABinderProcess_startThreadPool();
  auto state = std::make_shared<CallbackState>();
  ndk::SpAIBinder callback = newCallback(state);
  ASSERT_EQ(STATUS_OK, call(binder(), kCallBackLater, [&](AParcel* in) {
              AParcel_writeStrongBinder(in, callback.get());
              return AParcel_writeInt32(in, 3);
            }));
  EXPECT_TRUE(eventually([&] { return state->events.load() == 3; }));
}

// The blocked-signal mask of every thread the platform has started (named "binder:..."), read
// from /proc: name -> SigBlk bits.
std::vector<std::pair<std::string, uint64_t>> platformThreadMasks() {
  std::vector<std::pair<std::string, uint64_t>> masks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("binder:", 0) != 0) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) {
        masks.emplace_back(name, std::stoull(line.substr(7), nullptr, 16));
      }
    }
  }
  return masks;
}

// A process-directed signal must reach the application's threads, never a binder thread: the
// platform's threads block every asynchronous signal even when the thread that made them
// (here the test's, with SIGTERM, SIGINT and SIGUSR1 open) does not.
TEST_P(EchoServiceTest, EveryThreadThePlatformStartsBlocksAsynchronousSignals) {
  sigset_t open;
  sigemptyset(&open);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD}) sigaddset(&open, sig);
  ASSERT_EQ(0, pthread_sigmask(SIG_UNBLOCK, &open, nullptr));
  // Threads of every kind: the pool, a published name's, the session's, the ones that serve
  // the service's callbacks.
  ABinderProcess_startThreadPool();
  auto state = std::make_shared<CallbackState>();
  ndk::SpAIBinder callback = newCallback(state);
  ASSERT_EQ(EX_NONE, AServiceManager_addService(callback.get(), uniqueName("signals").c_str()));
  ASSERT_EQ(STATUS_OK, call(binder(), kCallBackLater, [&](AParcel* in) {
              AParcel_writeStrongBinder(in, callback.get());
              return AParcel_writeInt32(in, 3);
            }));
  ASSERT_TRUE(eventually([&] { return state->events.load() == 3; }));

  auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
  std::vector<std::pair<std::string, uint64_t>> masks = platformThreadMasks();
  EXPECT_FALSE(masks.empty()) << "no thread of the platform found";
  for (const auto& [name, mask] : masks) {
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD, SIGALRM, SIGHUP}) {
      EXPECT_NE(0u, mask & bit(sig)) << name << " takes signal " << sig;
    }
    // A fault in the thread itself is still reported there.
    EXPECT_EQ(0u, mask & bit(SIGSEGV)) << name;
  }
}

TEST_P(EchoServiceTest, ACallbackIsDestroyedOnceTheServiceLetsGo) {
  auto state = std::make_shared<CallbackState>();
  {
    ndk::SpAIBinder callback = newCallback(state);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(STATUS_OK, call(binder(), kHold, [&](AParcel* in) {
                  return AParcel_writeStrongBinder(in, callback.get());
                }));
    }
  }
  int32_t held = 0;
  ASSERT_EQ(STATUS_OK, askInt(binder(), kHeldCount, &held));
  EXPECT_EQ(3, held);
  EXPECT_FALSE(state->destroyed.load());
  ASSERT_EQ(STATUS_OK, call(binder(), kDropHeld, nullptr));
  EXPECT_TRUE(eventually([&] { return state->destroyed.load(); }));
}

TEST_P(EchoServiceTest, SixteenThreadsCallAtOnce) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        int32_t value = 0;
        std::vector<uint8_t> bytes = pattern(static_cast<size_t>(t * 10 + i % 7));
        std::vector<uint8_t> back;
        if (echo(binder(), t * 1000 + i, bytes, &value, &back) != STATUS_OK ||
            value != t * 1000 + i || back != bytes) {
          failures++;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

// The service may run four looper threads: four calls can wait in it together.
TEST_P(EchoServiceTest, FourCallsAreServedAtOnce) {
  constexpr int kCallers = 4;
  std::atomic<int> met{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      int32_t together = 0;
      if (call(
              binder(), kRendezvous, [](AParcel* in) { return AParcel_writeInt32(in, kCallers); },
              [&](const AParcel* out) { return AParcel_readInt32(out, &together); }) == STATUS_OK &&
          together == 1) {
        met++;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(kCallers, met.load());
}

// The service's pool may grow to four threads: however many clients, callers and channels, no
// more of its calls run at once than its threads (the others wait). Over sockets those are the
// four and the thread that joins the pool; over the driver, as in binder, the maximum counts only
// the threads the driver asks for, so the threads that enter the looper themselves come on top
// (the pool's first thread, the joining thread and the monitor: see DriverProcess).
TEST_P(EchoServiceTest, NoMoreCallsRunAtOnceThanTheServicesThreads) {
  constexpr int kCallersEach = 4;
  constexpr int kOtherClients = 2;  // processes with kCallersEach callers of their own
  constexpr int kAll = kCallersEach * (kOtherClients + 1);
  const int kServiceThreads = transport() == Transport::kSockets ? 4 + 1 : 4 + 3;
  std::atomic<int> largest{0};
  std::atomic<int> failures{0};
  auto saw = [&](int crowd) {
    if (crowd <= 0) failures++;
    int known = largest.load();
    while (crowd > known && !largest.compare_exchange_weak(known, crowd)) {
    }
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < kOtherClients; ++i) {
    callers.emplace_back([&] {
      saw(runEchoProgram(
          {service().instance(), "crowd", std::to_string(kCallersEach), std::to_string(kAll)}));
    });
  }
  for (int i = 0; i < kCallersEach; ++i) {
    callers.emplace_back([&] {
      int32_t crowd = 0;
      call(
          binder(), kCrowd, [](AParcel* in) { return AParcel_writeInt32(in, kAll); },
          [&](const AParcel* out) { return AParcel_readInt32(out, &crowd); });
      saw(crowd);
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_LE(largest.load(), kServiceThreads);
  EXPECT_GE(largest.load(), 2) << "the calls never ran together";
}

// Count and size of the one-way calls: many small ones, and one of the largest size a
// transaction carries. (A stream of large ones is held back over sockets but may be refused by
// the driver once the receiver's space for one-way calls is full: see
// tests/transport/socket_flow_test.cpp.)
struct OnewayCase {
  int count;
  size_t padding;
};

void PrintTo(const OnewayCase& c, std::ostream* os) {
  *os << c.count << " x " << c.padding;
}

using OnewayTest = EchoFixture<std::tuple<Transport, OnewayCase>>;

TEST_P(OnewayTest, OneWayCallsArriveInOrder) {
  const int count = std::get<1>(GetParam()).count;
  int sent = 0;
  ASSERT_EQ(STATUS_OK, sendOneways(binder(), count, std::get<1>(GetParam()).padding, &sent))
      << "after " << sent;
  std::vector<int32_t> record;
  EXPECT_TRUE(eventually([&] {
    return fetchRecord(binder(), &record) == STATUS_OK &&
           record.size() == static_cast<size_t>(count);
  }));
  for (int i = 0; i < static_cast<int>(record.size()); ++i) ASSERT_EQ(i, record[i]);
}

// The largest one-way request is laid out as kEcho's: token, int32, array.
INSTANTIATE_TRANSPORT_SUITE_WITH(OnewayTest,
                                 testing::Values(OnewayCase{300, 0}, OnewayCase{1, kLargestArray}));

class ThreeProcessTest : public TransportTest {};

TEST_P(ThreeProcessTest, ABinderIsForwardedThroughAThirdProcess) {
  EchoProcess first(uniqueName("first"));
  EchoProcess second(uniqueName("second"));
  ndk::SpAIBinder a = first.binder();
  ndk::SpAIBinder b = second.binder();
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  // `second` calls `first` through this process's proxy for it.
  std::vector<uint8_t> bytes = pattern(100);
  int32_t value = 0;
  std::vector<uint8_t> back;
  ASSERT_EQ(STATUS_OK, call(
                           b.get(), kForward,
                           [&](AParcel* in) {
                             AParcel_writeStrongBinder(in, a.get());
                             AParcel_writeInt32(in, 77);
                             return ndk::AParcel_writeVector(in, bytes);
                           },
                           [&](const AParcel* out) {
                             AParcel_readInt32(out, &value);
                             return ndk::AParcel_readVector(out, &back);
                           }));
  EXPECT_EQ(77, value);
  EXPECT_EQ(bytes, back);
}

INSTANTIATE_TRANSPORT_SUITE(EchoServiceTest);
INSTANTIATE_TRANSPORT_SUITE(ThreeProcessTest);

}  // namespace
}  // namespace binder_test
