// The NDK functions of API levels 30 to 34 between processes, over every transport: extensions
// fetched from their owner, the order of proxies and weak references, a single-threaded service
// that serves from its own poll loop, the serving thread's minimum policy during a call and after
// it, the calling label, and appended parcel ranges that carry binders and descriptors. Each case
// runs against the probe service served by a thread pool and from a poll loop.
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "probe_protocol.h"
#include "process_counts.h"
#include "transport_param.h"

namespace {

using namespace ndk_probe;
using binder_test::ChildProcess;
using binder_test::Transport;

enum class Serving { kPool, kPolled };

void PrintTo(Serving serving, std::ostream* out) {
  *out << (serving == Serving::kPool ? "Pool" : "Polled");
}

void* onCreate(void* args) {
  return args;
}
void onDestroy(void*) {}
binder_status_t noCalls(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_UNKNOWN_TRANSACTION;
}
binder_status_t echo(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
  if (code != kEcho) return STATUS_UNKNOWN_TRANSACTION;
  int32_t value = 0;
  binder_status_t status = AParcel_readInt32(in, &value);
  return status == STATUS_OK ? AParcel_writeInt32(out, value + kEchoStep) : status;
}

AIBinder_Class* probeClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define(kProbeDescriptor, onCreate, onDestroy, noCalls);
  return clazz;
}
AIBinder_Class* extensionClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define(kExtensionDescriptor, onCreate, onDestroy, noCalls);
  return clazz;
}
AIBinder_Class* tokenlessClass() {
  static AIBinder_Class* clazz = [] {
    AIBinder_Class* c = AIBinder_Class_define(kTokenlessDescriptor, onCreate, onDestroy, noCalls);
    AIBinder_Class_disableInterfaceTokenHeader(c);
    return c;
  }();
  return clazz;
}
AIBinder_Class* callbackClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define(kCallbackDescriptor, onCreate, onDestroy, echo);
  return clazz;
}

// The probe service built here, or the one NDK_PROBE_SERVICE names (tests/consumer builds it
// against the installed prefix and runs this suite against that).
std::string probeProgram() {
  const char* named = std::getenv("NDK_PROBE_SERVICE");
  return named != nullptr && *named != '\0' ? named : NDK_PROBE_SERVICE;
}

// How the serving thread ran a call (kProbe's reply).
struct Report {
  int tid = 0;
  bool handling = false;
  int policy = -1;
  int rtPriority = -1;
  int nice = 99;
  std::optional<std::string> sid;
};

// The calling label the kernel gives this process, as a peer sees it: null where nothing labels
// processes.
std::optional<std::string> ownLabel() {
  std::ifstream in("/proc/self/attr/current");
  std::string label;
  if (!in || !std::getline(in, label, '\0')) return std::nullopt;
  while (!label.empty() && (label.back() == '\n' || label.back() == ' ')) label.pop_back();
  if (label.empty()) return std::nullopt;
  return label;
}

// The label a service sees for this process's calls. Over sockets the kernel's label of a socket
// peer, which a socketpair shows (null where no security module labels sockets: mainline AppArmor
// labels processes but not Unix socket peers). The driver carries a transaction's security
// context only from a security module with security ids (SELinux, Smack).
std::optional<std::string> labelSeenBy(Transport transport) {
  if (transport == Transport::kSockets) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
    char label[4096];
    socklen_t length = sizeof(label);
    int got = getsockopt(pair[0], SOL_SOCKET, SO_PEERSEC, label, &length);
    close(pair[0]);
    close(pair[1]);
    if (got != 0) return std::nullopt;
    std::string text(label, length);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
  }
  std::ifstream in("/sys/kernel/security/lsm");
  std::string modules;
  if (!in || !std::getline(in, modules)) return std::nullopt;
  modules = "," + modules + ",";
  if (modules.find(",selinux,") == std::string::npos &&
      modules.find(",smack,") == std::string::npos) {
    return std::nullopt;
  }
  return ownLabel();
}

std::string PrintReport(const Report& r) {
  std::ostringstream out;
  out << "tid " << r.tid << " handling " << r.handling << " policy " << r.policy << " rt "
      << r.rtPriority << " nice " << r.nice << " sid " << (r.sid ? *r.sid : "(null)");
  return out.str();
}

class NdkCrossProcess : public binder_test::CrossProcessTest,
                        public testing::WithParamInterface<std::tuple<Transport, Serving>> {
 protected:
  void SetUp() override {
    enter(std::get<0>(GetParam()));
    if (IsSkipped() || HasFatalFailure()) return;
    instance_ = binder_test::uniqueName("ndk.probe");
    std::vector<std::string> argv = {probeProgram(), instance_};
    if (polled()) argv.push_back("--polled");
    service_ = ChildProcess::start(argv);
    ASSERT_NE(service_, nullptr);
    std::string line;
    ASSERT_TRUE(service_->waitForLine("ready", &line)) << service_->out();
    root_.set(AServiceManager_getService(instance_.c_str()));
    ASSERT_NE(root_.get(), nullptr);
    ASSERT_TRUE(AIBinder_associateClass(root_.get(), probeClass()));
  }

  bool polled() const { return std::get<1>(GetParam()) == Serving::kPolled; }

  // The service's binder `which`, of the probe class (the token-less one of its own).
  ndk::SpAIBinder get(Which which) {
    ndk::ScopedAParcel in;
    EXPECT_EQ(AIBinder_prepareTransaction(root_.get(), in.getR()), STATUS_OK);
    EXPECT_EQ(AParcel_writeInt32(in.get(), which), STATUS_OK);
    ndk::ScopedAParcel out;
    EXPECT_EQ(AIBinder_transact(root_.get(), kGet, in.getR(), out.getR(), 0), STATUS_OK);
    ndk::SpAIBinder binder;
    if (out.get() == nullptr) return binder;
    EXPECT_EQ(AParcel_readStrongBinder(out.get(), binder.getR()), STATUS_OK);
    if (binder.get() != nullptr) {
      EXPECT_TRUE(AIBinder_associateClass(binder.get(),
                                          which == kTokenless ? tokenlessClass() : probeClass()));
    }
    return binder;
  }

  static Report probe(AIBinder* binder) {
    Report r;
    ndk::ScopedAParcel in;
    EXPECT_EQ(AIBinder_prepareTransaction(binder, in.getR()), STATUS_OK);
    ndk::ScopedAParcel out;
    binder_status_t status = AIBinder_transact(binder, kProbe, in.getR(), out.getR(), 0);
    EXPECT_EQ(status, STATUS_OK);
    if (status != STATUS_OK) return r;
    int32_t values[6] = {};
    for (int32_t& v : values) EXPECT_EQ(AParcel_readInt32(out.get(), &v), STATUS_OK);
    r.tid = values[0];
    r.handling = values[1] != 0;
    r.policy = values[2];
    r.rtPriority = values[3];
    r.nice = values[4];
    if (values[5] != 0) {
      std::string sid;
      EXPECT_EQ(ndk::AParcel_readString(out.get(), &sid), STATUS_OK);
      r.sid = sid;
    }
    return r;
  }

  // The calls of the service's active-services callback so far, and whether its tryUnregister
  // withdrew the lazy name (-1 when the call failed).
  std::pair<std::vector<int32_t>, int32_t> lazyState() {
    std::pair<std::vector<int32_t>, int32_t> state{{}, -1};
    ndk::ScopedAParcel in;
    EXPECT_EQ(AIBinder_prepareTransaction(root_.get(), in.getR()), STATUS_OK);
    ndk::ScopedAParcel out;
    if (AIBinder_transact(root_.get(), kLazyState, in.getR(), out.getR(), 0) != STATUS_OK) {
      return state;
    }
    int32_t count = 0;
    EXPECT_EQ(AParcel_readInt32(out.get(), &count), STATUS_OK);
    for (int32_t i = 0; i < count && i < 64; ++i) {
      int32_t call = -1;
      EXPECT_EQ(AParcel_readInt32(out.get(), &call), STATUS_OK);
      state.first.push_back(call);
    }
    EXPECT_EQ(AParcel_readInt32(out.get(), &state.second), STATUS_OK);
    return state;
  }

  std::string instance_;
  std::unique_ptr<ChildProcess> service_;
  ndk::SpAIBinder root_;
};

TEST_P(NdkCrossProcess, TheExtensionComesFromItsOwnerAndServesItsOwnInterface) {
  ndk::SpAIBinder ext;
  ASSERT_EQ(AIBinder_getExtension(root_.get(), ext.getR()), STATUS_OK);
  ASSERT_NE(ext.get(), nullptr);
  EXPECT_TRUE(AIBinder_isRemote(ext.get()));
  EXPECT_FALSE(AIBinder_associateClass(ext.get(), probeClass()));
  ASSERT_TRUE(AIBinder_associateClass(ext.get(), extensionClass()));
  ndk::ScopedAParcel in;
  ASSERT_EQ(AIBinder_prepareTransaction(ext.get(), in.getR()), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(in.get(), 5), STATUS_OK);
  ndk::ScopedAParcel out;
  ASSERT_EQ(AIBinder_transact(ext.get(), kEcho, in.getR(), out.getR(), 0), STATUS_OK);
  int32_t answer = 0;
  ASSERT_EQ(AParcel_readInt32(out.get(), &answer), STATUS_OK);
  EXPECT_EQ(answer, 5 + kEchoStep);
  // A binder without one answers null; a proxy takes none.
  ndk::SpAIBinder plain = get(kNice);
  ndk::SpAIBinder none;
  EXPECT_EQ(AIBinder_getExtension(plain.get(), none.getR()), STATUS_OK);
  EXPECT_EQ(none.get(), nullptr);
  EXPECT_EQ(AIBinder_setExtension(root_.get(), plain.get()), STATUS_INVALID_OPERATION);
}

struct BinderLess {
  bool operator()(const ndk::SpAIBinder& a, const ndk::SpAIBinder& b) const {
    return AIBinder_lt(a.get(), b.get());
  }
};

TEST_P(NdkCrossProcess, ProxiesOfOneObjectAreEquivalentAndAWeakReferenceKeepsItsPlace) {
  ndk::SpAIBinder self = get(kSelf);  // the root object, reached a second way
  EXPECT_FALSE(AIBinder_lt(root_.get(), self.get()));
  EXPECT_FALSE(AIBinder_lt(self.get(), root_.get()));
  ndk::SpAIBinder other = get(kNice);
  ASSERT_NE(AIBinder_lt(root_.get(), other.get()), AIBinder_lt(other.get(), root_.get()));
  ndk::SpAIBinder local(AIBinder_new(callbackClass(), nullptr));
  std::set<ndk::SpAIBinder, BinderLess> set{root_, self, other, local};
  EXPECT_EQ(set.size(), 3u);

  const bool otherFirst = AIBinder_lt(other.get(), root_.get());
  ndk::ScopedAIBinder_Weak weakOther(AIBinder_Weak_new(other.get()));
  ndk::ScopedAIBinder_Weak weakRoot(AIBinder_Weak_new(root_.get()));
  EXPECT_EQ(AIBinder_Weak_lt(weakOther.get(), weakRoot.get()), otherFirst);
  // While the proxy lives, the object reached again is the same; a weak reference of either
  // orders as the binder.
  ndk::SpAIBinder again = get(kNice);
  ndk::ScopedAIBinder_Weak weakAgain(AIBinder_Weak_new(again.get()));
  EXPECT_FALSE(AIBinder_Weak_lt(weakOther.get(), weakAgain.get()));
  EXPECT_FALSE(AIBinder_Weak_lt(weakAgain.get(), weakOther.get()));
  // The last reference to the proxy goes: its weak references keep their place.
  set.clear();
  other.set(nullptr);
  again.set(nullptr);
  EXPECT_EQ(weakOther.promote().get(), nullptr);
  EXPECT_EQ(AIBinder_Weak_lt(weakOther.get(), weakRoot.get()), otherFirst);
  EXPECT_EQ(AIBinder_Weak_lt(weakRoot.get(), weakOther.get()), !otherFirst);
  EXPECT_FALSE(AIBinder_Weak_lt(weakOther.get(), weakAgain.get()));
  EXPECT_FALSE(AIBinder_Weak_lt(weakAgain.get(), weakOther.get()));
}

TEST_P(NdkCrossProcess, CallsRunOnTheServingThreadsThePlatformChose) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 8;
  std::vector<std::vector<Report>> reports(kThreads);
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) reports[t].push_back(probe(root_.get()));
    });
  }
  for (std::thread& caller : callers) caller.join();
  std::set<int> tids;
  for (const auto& list : reports) {
    for (const Report& r : list) {
      EXPECT_TRUE(r.handling) << PrintReport(r);
      tids.insert(r.tid);
    }
  }
  // A polled service runs every call on its one poll thread, the main one (tid == pid).
  if (polled()) {
    EXPECT_EQ(tids, (std::set<int>{service_->pid()}));
  }
  EXPECT_FALSE(AIBinder_isHandlingTransaction());
}

TEST_P(NdkCrossProcess, TheMinimumPolicyHoldsDuringACallAndTheThreadGetsItsOwnBack) {
  ndk::SpAIBinder fifo = get(kFifo);
  ndk::SpAIBinder nice = get(kNice);
  const bool privileged = geteuid() == 0;
  for (int round = 0; round < 3; ++round) {
    Report during = probe(fifo.get());
    Report plain = probe(root_.get());
    Report niced = probe(nice.get());
    Report after = probe(root_.get());
    if (privileged) {
      EXPECT_EQ(during.policy, SCHED_FIFO) << PrintReport(during);
      EXPECT_GE(during.rtPriority, kFifoPriority) << PrintReport(during);
      EXPECT_EQ(niced.policy, SCHED_OTHER) << PrintReport(niced);
      EXPECT_LE(niced.nice, kNiceValue) << PrintReport(niced);
    }
    // Whatever thread serves the next plain call, it runs at its own policy again.
    for (const Report& r : {plain, after}) {
      EXPECT_EQ(r.policy, SCHED_OTHER) << PrintReport(r);
      EXPECT_EQ(r.rtPriority, 0) << PrintReport(r);
      EXPECT_EQ(r.nice, 0) << PrintReport(r);
    }
    if (polled()) {
      // One thread served all four: it got its own back each time.
      EXPECT_EQ(during.tid, after.tid);
      EXPECT_EQ(niced.tid, after.tid);
    }
  }
  if (!privileged) GTEST_SKIP() << "raising a thread's policy needs root";
}

TEST_P(NdkCrossProcess, TheCallingLabelIsReportedOnlyWhereRequested) {
  ndk::SpAIBinder requesting = get(kRequestingSid);
  Report asked = probe(requesting.get());
  Report unasked = probe(root_.get());
  EXPECT_TRUE(asked.handling) << PrintReport(asked);
  EXPECT_EQ(asked.sid, labelSeenBy(transport())) << PrintReport(asked);
  EXPECT_EQ(unasked.sid, std::nullopt) << PrintReport(unasked);
  EXPECT_EQ(AIBinder_getCallingSid(), nullptr);
}

TEST_P(NdkCrossProcess, AnAppendedRangeCarriesItsBinderAndDescriptorToTheService) {
  ndk::SpAIBinder callback(AIBinder_new(callbackClass(), nullptr));
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  ndk::ScopedFileDescriptor readEnd(pipe[0]), writeEnd(pipe[1]);
  constexpr int32_t kMarker = 42;
  // Built elsewhere with something before and after the range.
  ndk::ScopedAParcel source(AParcel_create());
  ASSERT_EQ(AParcel_writeInt32(source.get(), -1), STATUS_OK);
  const int32_t start = AParcel_getDataPosition(source.get());
  ASSERT_EQ(AParcel_writeStrongBinder(source.get(), callback.get()), STATUS_OK);
  ASSERT_EQ(AParcel_writeParcelFileDescriptor(source.get(), writeEnd.get()), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(source.get(), kMarker), STATUS_OK);
  const int32_t end = AParcel_getDataPosition(source.get());
  ASSERT_EQ(AParcel_writeInt32(source.get(), -2), STATUS_OK);
  writeEnd.set(-1);

  ndk::ScopedAParcel in;
  ASSERT_EQ(AIBinder_prepareTransaction(root_.get(), in.getR()), STATUS_OK);
  ASSERT_EQ(AParcel_writeInt32(in.get(), kMarker), STATUS_OK);
  ASSERT_EQ(AParcel_appendFrom(source.get(), in.get(), start, end - start), STATUS_OK);
  ndk::ScopedAParcel out;
  ASSERT_EQ(AIBinder_transact(root_.get(), kUseObjects, in.getR(), out.getR(), 0), STATUS_OK);
  int32_t answer = 0;
  ASSERT_EQ(AParcel_readInt32(out.get(), &answer), STATUS_OK);
  EXPECT_EQ(answer, kMarker + kEchoStep);  // the service called our binder back
  source.set(nullptr);  // the last copy of the write end here; the service closed its own
  std::string written;
  char buffer[64];
  ssize_t n;
  while ((n = read(readEnd.get(), buffer, sizeof(buffer))) > 0) written.append(buffer, n);
  EXPECT_EQ(written, "marker 42\n");
}

TEST_P(NdkCrossProcess, ATokenlessClassCallsWithoutInterfaceToken) {
  ndk::SpAIBinder tokenless = get(kTokenless);
  ndk::ScopedAParcel in;
  ASSERT_EQ(AIBinder_prepareTransaction(tokenless.get(), in.getR()), STATUS_OK);
  EXPECT_EQ(AParcel_getDataSize(in.get()), 0);
  ASSERT_EQ(AParcel_writeInt32(in.get(), 9), STATUS_OK);
  ndk::ScopedAParcel out;
  ASSERT_EQ(AIBinder_transact(tokenless.get(), kEcho, in.getR(), out.getR(), 0), STATUS_OK);
  int32_t answer = 0;
  ASSERT_EQ(AParcel_readInt32(out.get(), &answer), STATUS_OK);
  EXPECT_EQ(answer, 9 + kEchoStep);
}

// The service's binder is also its lazy service: this suite's client holds it, so the
// active-services callback hears that clients came, and tryUnregister is refused.
TEST_P(NdkCrossProcess, ALazyRegistrationHearsItsClientAndStaysWhileHeld) {
  std::pair<std::vector<int32_t>, int32_t> state;
  EXPECT_TRUE(binder_test::eventually([&] {
    state = lazyState();
    return !state.first.empty();
  }));
  EXPECT_EQ(state.first, std::vector<int32_t>{1});
  EXPECT_EQ(state.second, 0);
  ndk::SpAIBinder lazy(AServiceManager_checkService((instance_ + kLazySuffix).c_str()));
  EXPECT_NE(lazy.get(), nullptr);
}

INSTANTIATE_TRANSPORT_SUITE_WITH(NdkCrossProcess,
                                 testing::Values(Serving::kPool, Serving::kPolled));

}  // namespace
