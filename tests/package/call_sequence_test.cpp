// The proxies' calls into the platform, seen from underneath: this program interposes
// AIBinder_prepareTransaction, AIBinder_transact and the parcel writes a request is made of, and
// is linked with its symbols exported, so the package library binds to these definitions ahead of
// libbinder_ndk.so. Each interposer passes the call on to the platform unless the calling thread
// has armed it to fail.
//
// What is shown: every call is one transaction with the package's flags alone; a request that
// cannot be prepared or written ends the call with a status made from that code before any
// transaction, even when the code is STATUS_UNKNOWN_TRANSACTION; only the remote's own
// STATUS_UNKNOWN_TRANSACTION reaches the registered default implementation.
#include <aidl/vendor/zorva/hardware/securecamera/BpInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_stability.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "package_test_support.h"
#include "recording_impls.h"
#include "scripted_binder.h"

namespace {

// What the interposers do on the calling thread.
struct Interposed {
  bool failPrepare = false;  // AIBinder_prepareTransaction answers STATUS_UNKNOWN_TRANSACTION
  int failWrite = 0;         // the n-th request write (1-based) answers it; 0: none fails
  int writes = 0;            // request writes seen since the last reset
  bool requesting = false;   // between a prepared request and its transaction
  std::vector<std::pair<transaction_code_t, binder_flags_t>> transactions;
};
thread_local Interposed tInterposed;

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Counts one write into a request (the platform's own writes while preparing and the remote's
// reply are not counted); true if it is the one armed to fail.
bool writeFails() {
  if (!tInterposed.requesting) return false;
  ++tInterposed.writes;
  return tInterposed.writes == tInterposed.failWrite;
}

// A request write: fails if armed, else goes on to the platform's function `name`.
template <typename... Args>
binder_status_t passWrite(const char* name, AParcel* parcel, Args... args) {
  if (writeFails()) return STATUS_UNKNOWN_TRANSACTION;
  using Write = binder_status_t (*)(AParcel*, Args...);
  return next<Write>(name)(parcel, args...);
}

}  // namespace

extern "C" {

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
  using Prepare = binder_status_t (*)(AIBinder*, AParcel**);
  static const Prepare real = next<Prepare>("AIBinder_prepareTransaction");
  if (tInterposed.failPrepare) {
    if (in != nullptr) *in = nullptr;
    return STATUS_UNKNOWN_TRANSACTION;
  }
  binder_status_t status = real(binder, in);
  tInterposed.requesting = status == STATUS_OK;
  return status;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
  using Transact =
      binder_status_t (*)(AIBinder*, transaction_code_t, AParcel**, AParcel**, binder_flags_t);
  static const Transact real = next<Transact>("AIBinder_transact");
  tInterposed.requesting = false;
  tInterposed.transactions.emplace_back(code, flags);
  return real(binder, code, in, out, flags);
}

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
  return passWrite("AParcel_writeInt32", parcel, value);
}

binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* data, int32_t length) {
  return passWrite("AParcel_writeByteArray", parcel, data, length);
}

binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
  return passWrite("AParcel_writeStrongBinder", parcel, binder);
}

binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd) {
  return passWrite("AParcel_writeParcelFileDescriptor", parcel, fd);
}

binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* data, int32_t length) {
  return passWrite("AParcel_writeInt32Array", parcel, data, length);
}

}  // extern "C"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::BpInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::BpSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallbackDefault;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCameraDefault;

constexpr transaction_code_t kVersion = 0xFFFFFF;
constexpr transaction_code_t kHash = 0xFFFFFE;
constexpr int32_t kUntouched = -5;

// Defaults that answer every operation with OK and count what reaches them.
struct CallCounter {
  int calls = 0;
  ndk::ScopedAStatus count() {
    ++calls;
    return ndk::ScopedAStatus::ok();
  }
};

class CountingCameraDefault : public ISecureCameraDefault, public CallCounter {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t*) override { return count(); }
  ndk::ScopedAStatus StartCamera(int32_t, const std::vector<uint8_t>&,
                                 const std::optional<NativeHandle>&, int32_t*) override {
    return count();
  }
  ndk::ScopedAStatus InitCameraTa(int32_t, const std::vector<uint8_t>&,
                                  const std::shared_ptr<IInfoCallback>&, int32_t*) override {
    return count();
  }
  ndk::ScopedAStatus EndCamera(int32_t*) override { return count(); }
  ndk::ScopedAStatus SendData(int32_t, const std::vector<uint8_t>&, int32_t*) override {
    return count();
  }
  ndk::ScopedAStatus GetData(int32_t, std::vector<uint8_t>*, int32_t*) override { return count(); }
  ndk::ScopedAStatus getInterfaceVersion(int32_t*) override { return count(); }
  ndk::ScopedAStatus getInterfaceHash(std::string*) override { return count(); }
};

class CountingCallbackDefault : public IInfoCallbackDefault, public CallCounter {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    return count();
  }
  ndk::ScopedAStatus getInterfaceVersion(int32_t*) override { return count(); }
  ndk::ScopedAStatus getInterfaceHash(std::string*) override { return count(); }
};

// A remote of either interface that answers every code of its table with a well-formed OK reply.
binder_status_t answerAll(transaction_code_t code, const AParcel*, AParcel* out, bool camera) {
  writeOkHeader(out);
  if (code == kVersion) return AParcel_writeInt32(out, 1);
  if (code == kHash) {
    writeString(out, "h");
    return STATUS_OK;
  }
  if (!camera) return STATUS_OK;  // onReceiveCameraInfo: the header alone
  binder_status_t status = AParcel_writeInt32(out, 7);
  if (status == STATUS_OK && code == 6) writeBytes(out, {1, 2});
  return status;
}

// One call of a proxy, with the out-values the test watches. Each case gets fresh proxies, so
// version and hash are never answered from a cache.
struct Outputs {
  int32_t result = kUntouched;
  std::vector<uint8_t> data = std::vector<uint8_t>(3, 9);
  std::string hash = "untouched";
};

struct Proxies {
  std::shared_ptr<BpSecureCamera> camera;
  std::shared_ptr<BpInfoCallback> callback;
};

struct Call {
  const char* name;
  bool camera;  // else the callback's proxy
  transaction_code_t code;
  std::function<ndk::ScopedAStatus(Proxies&, Outputs*)> run;
};

std::vector<Call> everyCall(const std::shared_ptr<RecordingCallback>& callback,
                            const ndk::ScopedFileDescriptor& fd) {
  return {
      {"InitCameraHal", true, 1,
       [](Proxies& p, Outputs* o) { return p.camera->InitCameraHal(&o->result); }},
      {"StartCamera with handle", true, 2,
       [&fd](Proxies& p, Outputs* o) {
         NativeHandle handle;
         handle.fds.push_back(fd.dup());
         handle.ints = {3, 4};
         return p.camera->StartCamera(1, {2}, std::move(handle), &o->result);
       }},
      {"StartCamera without handle", true, 2,
       [](Proxies& p, Outputs* o) {
         return p.camera->StartCamera(1, {2}, std::nullopt, &o->result);
       }},
      {"InitCameraTa", true, 3,
       [callback](Proxies& p, Outputs* o) {
         return p.camera->InitCameraTa(1, {2}, callback, &o->result);
       }},
      {"EndCamera", true, 4,
       [](Proxies& p, Outputs* o) { return p.camera->EndCamera(&o->result); }},
      {"SendData", true, 5,
       [](Proxies& p, Outputs* o) {
         return p.camera->SendData(1, {2, 3}, &o->result);
       }},
      {"GetData", true, 6,
       [](Proxies& p, Outputs* o) { return p.camera->GetData(1, &o->data, &o->result); }},
      {"ISecureCamera getInterfaceVersion", true, kVersion,
       [](Proxies& p, Outputs* o) { return p.camera->getInterfaceVersion(&o->result); }},
      {"ISecureCamera getInterfaceHash", true, kHash,
       [](Proxies& p, Outputs* o) { return p.camera->getInterfaceHash(&o->hash); }},
      {"onReceiveCameraInfo", false, 1,
       [](Proxies& p, Outputs*) { return p.callback->onReceiveCameraInfo(1, 2, {3}); }},
      {"IInfoCallback getInterfaceVersion", false, kVersion,
       [](Proxies& p, Outputs* o) { return p.callback->getInterfaceVersion(&o->result); }},
      {"IInfoCallback getInterfaceHash", false, kHash,
       [](Proxies& p, Outputs* o) { return p.callback->getInterfaceHash(&o->hash); }},
  };
}

class CallSequence : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cameraDefault_ = ndk::SharedRefBase::make<CountingCameraDefault>();
    callbackDefault_ = ndk::SharedRefBase::make<CountingCallbackDefault>();
    ASSERT_TRUE(ISecureCamera::setDefaultImpl(cameraDefault_));
    ASSERT_TRUE(IInfoCallback::setDefaultImpl(callbackDefault_));
  }

  void SetUp() override {
    ASSERT_GE(fd_.get(), 0);
    tInterposed = Interposed{};
  }
  void TearDown() override { tInterposed = Interposed{}; }

  // Fresh proxies over scripted remotes; `answers` false leaves every transaction unknown.
  Proxies proxies(bool answers) {
    cameraScript_ = std::make_unique<Script>();
    callbackScript_ = std::make_unique<Script>();
    if (answers) {
      cameraScript_->answer = [](transaction_code_t code, const AParcel* in, AParcel* out) {
        return answerAll(code, in, out, true);
      };
      callbackScript_->answer = [](transaction_code_t code, const AParcel* in, AParcel* out) {
        return answerAll(code, in, out, false);
      };
    }
    return {ndk::SharedRefBase::make<BpSecureCamera>(
                scriptedBinder(ISecureCamera::descriptor, cameraScript_.get())),
            ndk::SharedRefBase::make<BpInfoCallback>(
                scriptedBinder(IInfoCallback::descriptor, callbackScript_.get()))};
  }

  size_t remoteTransactions() const {
    return cameraScript_->codes().size() + callbackScript_->codes().size();
  }
  int defaultCalls() const { return cameraDefault_->calls + callbackDefault_->calls; }

  // The request writes `call` makes when nothing fails.
  int requestWrites(const Call& call) {
    Proxies p = proxies(true);
    Outputs outputs;
    tInterposed = Interposed{};
    EXPECT_TRUE(call.run(p, &outputs).isOk());
    int writes = tInterposed.writes;
    tInterposed = Interposed{};
    return writes;
  }

  static std::shared_ptr<CountingCameraDefault> cameraDefault_;
  static std::shared_ptr<CountingCallbackDefault> callbackDefault_;
  std::unique_ptr<Script> cameraScript_;
  std::unique_ptr<Script> callbackScript_;
  std::shared_ptr<RecordingCallback> callback_ = ndk::SharedRefBase::make<RecordingCallback>();
  ndk::ScopedFileDescriptor fd_ = makeMemfd("handle");
};

std::shared_ptr<CountingCameraDefault> CallSequence::cameraDefault_;
std::shared_ptr<CountingCallbackDefault> CallSequence::callbackDefault_;

TEST_F(CallSequence, EveryCallIsOneTransactionWithThePackageFlagsAlone) {
  for (const Call& call : everyCall(callback_, fd_)) {
    SCOPED_TRACE(call.name);
    Proxies p = proxies(true);
    Outputs outputs;
    tInterposed.transactions.clear();
    ndk::ScopedAStatus status = call.run(p, &outputs);
    EXPECT_TRUE(status.isOk()) << status;
    using Sent = std::pair<transaction_code_t, binder_flags_t>;
    EXPECT_EQ(tInterposed.transactions, (std::vector<Sent>{{call.code, FLAG_PRIVATE_VENDOR}}));
    EXPECT_EQ(static_cast<uint32_t>(FLAG_PRIVATE_VENDOR), 0x10000000u);
  }
  EXPECT_EQ(defaultCalls(), 0);
}

TEST_F(CallSequence, AFailedPrepareEndsTheCallWithItsCodeAndNoDefault) {
  for (const Call& call : everyCall(callback_, fd_)) {
    SCOPED_TRACE(call.name);
    Proxies p = proxies(true);
    Outputs outputs;
    const int defaultsBefore = defaultCalls();
    tInterposed = Interposed{};
    tInterposed.failPrepare = true;
    ndk::ScopedAStatus status = call.run(p, &outputs);
    tInterposed.failPrepare = false;
    EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
    EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
    EXPECT_EQ(tInterposed.writes, 0);
    EXPECT_TRUE(tInterposed.transactions.empty());
    EXPECT_EQ(remoteTransactions(), 0u);
    EXPECT_EQ(defaultCalls(), defaultsBefore);
    EXPECT_EQ(outputs.result, kUntouched);
    EXPECT_EQ(outputs.hash, "untouched");
  }
}

TEST_F(CallSequence, AFailedWriteEndsTheCallWithItsCodeAndNoDefault) {
  int casesRun = 0;
  for (const Call& call : everyCall(callback_, fd_)) {
    const int writes = requestWrites(call);
    for (int failing = 1; failing <= writes; ++failing) {
      SCOPED_TRACE(std::string(call.name) + ", write " + std::to_string(failing));
      Proxies p = proxies(true);
      Outputs outputs;
      const int defaultsBefore = defaultCalls();
      tInterposed = Interposed{};
      tInterposed.failWrite = failing;
      ndk::ScopedAStatus status = call.run(p, &outputs);
      const int written = tInterposed.writes;
      tInterposed.failWrite = 0;
      EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
      EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
      EXPECT_EQ(written, failing);  // nothing is written after the failing element
      EXPECT_TRUE(tInterposed.transactions.empty());
      EXPECT_EQ(remoteTransactions(), 0u);
      EXPECT_EQ(defaultCalls(), defaultsBefore);
      EXPECT_EQ(outputs.result, kUntouched);
      EXPECT_EQ(outputs.data, std::vector<uint8_t>(3, 9));
      ++casesRun;
    }
  }
  // value, data, presence word, then the handle's own elements (at least a count, the fd, the
  // ints); value, data, callback; value, data; value, count; first, second, data.
  EXPECT_GE(casesRun, 3 + 2 + 3 + 2 + 2 + 3 + 3);
}

TEST_F(CallSequence, OnlyTheRemotesUnknownTransactionReachesTheDefault) {
  for (const Call& call : everyCall(callback_, fd_)) {
    SCOPED_TRACE(call.name);
    Proxies p = proxies(false);
    Outputs outputs;
    const int defaultsBefore = defaultCalls();
    tInterposed.transactions.clear();
    ndk::ScopedAStatus status = call.run(p, &outputs);
    EXPECT_TRUE(status.isOk()) << status;  // the default's own answer
    EXPECT_EQ(tInterposed.transactions.size(), 1u);
    EXPECT_EQ(remoteTransactions(), 1u);
    EXPECT_EQ(defaultCalls(), defaultsBefore + 1);
  }
}

}  // namespace
}  // namespace package_test
