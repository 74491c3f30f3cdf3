// Binder between real processes over the socket transport: a test service in a process of its
// own, driven through the public NDK API.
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

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "echo_client.h"
#include "fd_count.h"
#include "process_fixture.h"
#include "service_process.h"

namespace transport_test {
namespace {

// Byte i is i * 31 + 7 modulo 256, so the run starts 7, 38, 69 and first wraps at index 9 (286
// becomes 30). Since 31 is odd, the sequence repeats only after 256 bytes, which makes most
// shifted, lost or swapped pieces show up in a plain comparison.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  return bytes;
}

// The caller owns the returned descriptor and must close it. The write leaves the file offset
// behind the content, and the terminating zero is not written. A failure is reported with EXPECT,
// because ASSERT cannot be used in a function that returns a value.
int memfdWith(const char* content) {
  int fd = memfd_create("process-test", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(static_cast<ssize_t>(strlen(content)), write(fd, content, strlen(content)));
  return fd;
}

// Reads with pread from offset 0, so it does not matter where an earlier write left the offset. At
// most 256 bytes come back; an error and an empty file both give an empty string. The descriptor
// stays open.
std::string contentOf(int fd) {
  char buffer[256];
  ssize_t got = pread(fd, buffer, sizeof(buffer), 0);
  return got <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(got));
}

// Gives each test a service process and a proxy for it. Members are destroyed in reverse order, so
// the proxy reference in binder_ goes before the process object, and the base class's directory
// goes after both.
class EchoServiceTest : public ProcessTest {
 protected:
  void SetUp() override {
    // The base must run first: it sets BINDER_SERVICE_DIR, which the service process started on
    // the next line has to find in its environment.
    ProcessTest::SetUp();
    service_ = std::make_unique<ServiceProcess>(uniqueName("echo"));
    binder_ = service_->binder();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use binder()
    // without checking it for null.
    ASSERT_NE(binder_.get(), nullptr);
  }
  AIBinder* binder() { return binder_.get(); }
  ServiceProcess& service() { return *service_; }

  std::unique_ptr<ServiceProcess> service_;
  ndk::SpAIBinder binder_;
};

TEST_F(EchoServiceTest, RemoteBinderLooksRemote) {
  EXPECT_TRUE(AIBinder_isRemote(binder()));
  EXPECT_TRUE(AIBinder_isAlive(binder()));
  EXPECT_EQ(nullptr, AIBinder_getUserData(binder()));
  EXPECT_EQ(STATUS_OK, AIBinder_ping(binder()));
  // The remote descriptor decides which class fits.
  EXPECT_FALSE(AIBinder_associateClass(binder(), callbackClass()));
  // The refused class above must leave the proxy without a class, otherwise this second
  // association could not succeed.
  EXPECT_TRUE(AIBinder_associateClass(binder(), echoClientClass()));
  EXPECT_EQ(echoClientClass(), AIBinder_getClass(binder()));
}

TEST_F(EchoServiceTest, TheSameServiceIsTheSameProxy) {
  // The lookup returns a strong reference that SpAIBinder takes over. binder_ still holds the
  // first proxy, so equal pointers mean one shared object and not a reused address.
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

TEST_F(EchoServiceTest, ALocalBinderComesBackAsItself) {
  auto state = std::make_shared<CallbackState>();
  ndk::SpAIBinder callback = newCallback(state);
  // `back` goes out of scope at the end of each round and gives up its reference, so later rounds
  // check that sending, returning and releasing the binder leaves it fit to be sent again.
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

// Each size is a test of its own and so gets a fresh service process; a failure at one size cannot
// disturb the next.
class EchoSizeTest : public EchoServiceTest, public testing::WithParamInterface<size_t> {};

TEST_P(EchoSizeTest, DataTravelsBothWays) {
  std::vector<uint8_t> bytes = pattern(GetParam());
  int32_t value = 0;
  std::vector<uint8_t> back;
  ASSERT_EQ(STATUS_OK, echo(binder(), 1234, bytes, &value, &back));
  EXPECT_EQ(1234, value);
  EXPECT_EQ(back, bytes);
}

// The request also holds the interface token (60 bytes for "transport.test.IEcho"), the int32
// and the array length: 68 bytes beside the array, so this is the largest array that fits.
constexpr size_t kLargestArray = 1048576 - 68;

// Parcels pad byte arrays to four bytes, so 0, 1 and 3 cover the empty and the padded cases. The
// largest, 1048508, is a multiple of four and needs no padding.
INSTANTIATE_TEST_SUITE_P(Sizes, EchoSizeTest,
                         testing::Values(0, 1, 3, 4096, 65536, 1000000, kLargestArray));

class StatusTest : public EchoServiceTest, public testing::WithParamInterface<binder_status_t> {};

TEST_P(StatusTest, TheServiceStatusIsTheCallersResult) {
  binder_status_t wanted = GetParam();
  EXPECT_EQ(wanted,
            call(binder(), kFail, [&](AParcel* in) { return AParcel_writeInt32(in, wanted); }));
}

// The list includes success, and -1234, which is none of the named status constants: the number
// itself has to come back unaltered.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusTest,
                         testing::Values(STATUS_OK, STATUS_BAD_VALUE, STATUS_PERMISSION_DENIED,
                                         STATUS_UNKNOWN_TRANSACTION, STATUS_NO_MEMORY,
                                         STATUS_UNEXPECTED_NULL, -1234));

TEST_F(EchoServiceTest, AnUnknownCodeIsRefusedByTheService) {
  // No writer is passed, so the request has no arguments. The liveness check after it makes sure
  // that a refused code is not mistaken for a dead service.
  EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, call(binder(), 999, nullptr));
  EXPECT_TRUE(AIBinder_isAlive(binder()));
}

TEST_F(EchoServiceTest, OversizeRequestFailsWithoutBeingSentAndTheSessionGoesOn) {
  // One byte more than fits: 1048509 is padded to 1048512, and with the 68 bytes beside it the
  // request comes to 1048580, four over the limit of 1048576.
  std::vector<uint8_t> tooMuch(kLargestArray + 1, 1);
  int32_t value = 0;
  std::vector<uint8_t> back;
  EXPECT_EQ(STATUS_FAILED_TRANSACTION, echo(binder(), 1, tooMuch, &value, &back));
  // An oversize reply fails the same way on the service's side.
  EXPECT_EQ(STATUS_FAILED_TRANSACTION,
            call(binder(), kEchoSize, [](AParcel* in) { return AParcel_writeInt32(in, 1100000); }));
  ASSERT_EQ(STATUS_OK, echo(binder(), 2, pattern(10), &value, &back));
  EXPECT_EQ(2, value);
  EXPECT_TRUE(AIBinder_isAlive(binder()));
}

TEST_F(EchoServiceTest, DescriptorsTravelBothWaysAndNoneLeaks) {
  int servicesBefore = 0;
  // This call comes before our own count, so any descriptor that it opens on our side is already
  // part of the baseline.
  ASSERT_EQ(STATUS_OK, askInt(binder(), kFdCount, &servicesBefore));
  int oursBefore = openFdCount();
  // Repetition makes a leak plain: one descriptor lost per round would put the final count off by
  // 20.
  for (int round = 0; round < 20; ++round) {
    int memfd = memfdWith("hello");
    std::vector<uint8_t> content;
    ASSERT_EQ(STATUS_OK,
              call(
                  binder(), kReadFd,
                  [&](AParcel* in) { return AParcel_writeParcelFileDescriptor(in, memfd); },
                  [&](const AParcel* out) { return ndk::AParcel_readVector(out, &content); }));
    // Writing a descriptor to a parcel does not give it up, so the test still closes its own. The
    // one read from the reply below also belongs to the test.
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
  int servicesAfter = 0;
  ASSERT_EQ(STATUS_OK, askInt(binder(), kFdCount, &servicesAfter));
  EXPECT_EQ(servicesBefore, servicesAfter);
}

TEST_F(EchoServiceTest, DumpCarriesTheDescriptor) {
  int memfd = memfdWith("");
  const char* args[] = {"-a", "b c"};
  EXPECT_EQ(STATUS_OK, AIBinder_dump(binder(), memfd, args, 2));
  // The service writes to the same open file through its own descriptor, so the output can be read
  // here. The arguments are joined by single spaces, which makes the space inside "b c" look like
  // a separator.
  EXPECT_EQ(contentOf(memfd), "dump -a b c\n");
  close(memfd);
}

TEST_F(EchoServiceTest, CallerIdentityIsThePeers) {
  int32_t uid = -1;
  int32_t pid = -1;
  int32_t servicePid = -1;
  // The reply holds uid, pid and service pid, and must be read in that order. Only the last status
  // is returned; if an earlier read fails, its variable keeps -1 and the comparison below catches
  // it.
  ASSERT_EQ(STATUS_OK, call(binder(), kWhoCalls, nullptr, [&](const AParcel* out) {
              AParcel_readInt32(out, &uid);
              AParcel_readInt32(out, &pid);
              return AParcel_readInt32(out, &servicePid);
            }));
  EXPECT_EQ(static_cast<int32_t>(getuid()), uid);
  EXPECT_EQ(static_cast<int32_t>(getpid()), pid);
  EXPECT_EQ(service().pid(), servicePid);
}

TEST_F(EchoServiceTest, CallbacksRunNestedOnTheCallingThread) {
  auto state = std::make_shared<CallbackState>();
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> onCaller{0};
  // The hook captures locals by reference, so it must not run after this test returns. That holds
  // because the service makes these callbacks while the kCallBack call is still waiting, as the
  // thread check below requires.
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
                             // The service reads the arguments in the order they are written:
                             // first the binder, then the number of callbacks.
                             AParcel_writeStrongBinder(in, callback.get());
                             return AParcel_writeInt32(in, 5);
                           },
                           [&](const AParcel* out) { return AParcel_readInt32(out, &sum); }));
  EXPECT_EQ(20, sum);  // 2 * (0 + 1 + 2 + 3 + 4)
  EXPECT_EQ(5, state->events.load());
  EXPECT_EQ(5, onCaller.load());
}

TEST_F(EchoServiceTest, CallbacksFromAServiceThreadRunOnThePool) {
  // Here no thread of the test is waiting in a call when the callbacks arrive, so pool threads
  // have to serve them. The nested test above needs no pool, as its waiting caller does the work.
  ABinderProcess_startThreadPool();
  auto state = std::make_shared<CallbackState>();
  ndk::SpAIBinder callback = newCallback(state);
  ASSERT_EQ(STATUS_OK, call(binder(), kCallBackLater, [&](AParcel* in) {
              AParcel_writeStrongBinder(in, callback.get());
              return AParcel_writeInt32(in, 3);
            }));
  // The call may return before the callbacks have run, so the count is polled.
  EXPECT_TRUE(eventually([&] { return state->events.load() == 3; }));
}

// The blocked-signal mask of every thread the platform has started (named "binder:..."), read
// from /proc: name -> SigBlk bits.
std::vector<std::pair<std::string, uint64_t>> platformThreadMasks() {
  std::vector<std::pair<std::string, uint64_t>> masks;
  // Each entry is the directory of one thread. If a thread ends during the walk, its comm can no
  // longer be read, the name stays empty and the prefix test skips it.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("binder:", 0) != 0) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) {
        // substr(7) drops "SigBlk:", and stoull skips the tab before the hexadecimal digits.
        masks.emplace_back(name, std::stoull(line.substr(7), nullptr, 16));
      }
    }
  }
  return masks;
}

// A process-directed signal must reach the application's threads, never a binder thread: the
// platform's threads block every asynchronous signal even when the thread that made them
// (here the test's, with SIGTERM, SIGINT and SIGUSR1 open) does not.
TEST_F(EchoServiceTest, EveryThreadThePlatformStartsBlocksAsynchronousSignals) {
  sigset_t open;
  sigemptyset(&open);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD}) sigaddset(&open, sig);
  // A new thread inherits the mask of its creator. Opening these signals first means that threads
  // started from here cannot pass merely by inheriting a blocked mask.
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
  // Waiting for all three callbacks ensures that the threads serving them have been started before
  // the masks are read.
  ASSERT_TRUE(eventually([&] { return state->events.load() == 3; }));

  // Signal numbers start at 1 and mask bits at 0: SIGTERM, 15, is bit 14, or 0x4000.
  auto bit = [](int sig) { return uint64_t{1} << (sig - 1); };
  std::vector<std::pair<std::string, uint64_t>> masks = platformThreadMasks();
  // With no thread found, the loop below would check nothing and still pass.
  EXPECT_FALSE(masks.empty()) << "no thread of the platform found";
  for (const auto& [name, mask] : masks) {
    for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGCHLD, SIGALRM, SIGHUP}) {
      EXPECT_NE(0u, mask & bit(sig)) << name << " takes signal " << sig;
    }
    // A fault in the thread itself is still reported there.
    EXPECT_EQ(0u, mask & bit(SIGSEGV)) << name;
  }
}

TEST_F(EchoServiceTest, ACallbackIsDestroyedOnceTheServiceLetsGo) {
  auto state = std::make_shared<CallbackState>();
  {
    // The inner scope drops the test's own reference at its end, so from then on only the service
    // keeps the callback alive.
    ndk::SpAIBinder callback = newCallback(state);
    // The same binder is sent three times and must count as three held references, not one.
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
  // The release travels back from the other process on its own, so destruction may come after
  // kDropHeld has returned.
  EXPECT_TRUE(eventually([&] { return state->destroyed.load(); }));
}

TEST_F(EchoServiceTest, SixteenThreadsCallAtOnce) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        int32_t value = 0;
        // Value and size vary with thread and call: thread 3, call 8 sends 3008 with 31 bytes. As
        // i stays below 100, no two calls share a value, so a reply handed to the wrong thread is
        // noticed.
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

// Count and size of the one-way calls: many small ones, and enough large ones that the receiver
// holds back the sender (its queue is bounded) while it catches up.
struct OnewayCase {
  int count;
  size_t padding;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of OnewayCase.
// It prints the first case as "300 x 0".
void PrintTo(const OnewayCase& c, std::ostream* os) {
  *os << c.count << " x " << c.padding;
}

class OnewayTest : public EchoServiceTest, public testing::WithParamInterface<OnewayCase> {};

TEST_P(OnewayTest, OneWayCallsArriveInOrder) {
  const int kCount = GetParam().count;
  const std::vector<uint8_t> padding(GetParam().padding, 0x77);
  for (int i = 0; i < kCount; ++i) {
    // For a one-way call STATUS_OK does not mean that the service has run it, only that sending
    // succeeded; arrival is checked through the record below.
    ASSERT_EQ(STATUS_OK,
              call(
                  binder(), kRecordOneway, [&](AParcel* in) { return AParcel_writeInt32(in, i); },
                  nullptr, FLAG_ONEWAY));
  }
  std::vector<int32_t> record;
  auto fetch = [&] {
    // fetch runs repeatedly while polling, so each attempt must start from an empty record or the
    // entries would add up.
    record.clear();
    return call(binder(), kGetRecord, nullptr, [&](const AParcel* out) {
      int32_t count = 0;
      binder_status_t status = AParcel_readInt32(out, &count);
      for (int32_t i = 0; status == STATUS_OK && i < count; ++i) {
        int32_t value = 0;
        status = AParcel_readInt32(out, &value);
        record.push_back(value);
      }
      return status;
    });
  };
  EXPECT_TRUE(eventually(
      [&] { return fetch() == STATUS_OK && record.size() == static_cast<size_t>(kCount); }));
  for (int i = 0; i < static_cast<int>(record.size()); ++i) ASSERT_EQ(i, record[i]);
}

INSTANTIATE_TEST_SUITE_P(Oneway, OnewayTest,
                         testing::Values(OnewayCase{300, 0}, OnewayCase{40, 500000}));

// Uses the plain fixture because it starts two services itself. The proxies are declared after the
// processes and are therefore released before them.
TEST_F(ProcessTest, ABinderIsForwardedThroughAThirdProcess) {
  ServiceProcess first(uniqueName("first"));
  ServiceProcess second(uniqueName("second"));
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
                             // Only the status of the last write is returned. The value and bytes
                             // expected back match what is sent here, so the answer has to pass
                             // through the forwarding service unchanged.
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

}  // namespace
}  // namespace transport_test
