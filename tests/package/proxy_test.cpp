// The proxies, driven against scripted binders that answer exactly what each test wants. No
// default implementation is registered in this program.
#include <aidl/vendor/zorva/hardware/securecamera/BpInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "package_test_support.h"
#include "recording_impls.h"
#include "scripted_binder.h"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::BpInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::BpSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

// The codes of getInterfaceVersion and getInterfaceHash, the same numbers as the TRANSACTION_
// constants of the interfaces.
constexpr transaction_code_t kVersion = 0xFFFFFF;
constexpr transaction_code_t kHash = 0xFFFFFE;

// One operation of ISecureCamera, called with the test's out-values.
struct Operation {
  const char* name;
  transaction_code_t code;
  // Takes the interface and not a proxy type. The vector matters to GetData alone; the other
  // entries ignore it.
  std::function<ndk::ScopedAStatus(ISecureCamera&, int32_t*, std::vector<uint8_t>*)> call;
};

// One entry per camera operation, with fixed small arguments. The names must equal what
// RecordingCamera records as `op`, because the round trip test at the end compares the two.
std::vector<Operation> cameraOperations() {
  return {
      {"InitCameraHal", 1, [](ISecureCamera& c, int32_t* r, auto*) { return c.InitCameraHal(r); }},
      {"StartCamera", 2,
       [](ISecureCamera& c, int32_t* r, auto*) { return c.StartCamera(1, {2}, std::nullopt, r); }},
      {"InitCameraTa", 3,
       [](ISecureCamera& c, int32_t* r, auto*) { return c.InitCameraTa(1, {2}, nullptr, r); }},
      {"EndCamera", 4, [](ISecureCamera& c, int32_t* r, auto*) { return c.EndCamera(r); }},
      {"SendData", 5, [](ISecureCamera& c, int32_t* r, auto*) { return c.SendData(1, {2}, r); }},
      {"GetData", 6,
       [](ISecureCamera& c, int32_t* r, std::vector<uint8_t>* d) { return c.GetData(1, d, r); }},
  };
}

// Member order matters: the binder is built on the script's address and the proxy on the binder,
// and destruction runs the other way, so the script outlives both. Each test gets a fresh fixture
// and so an empty list of codes.
class CameraProxy : public ::testing::Test {
 protected:
  Script script;
  ndk::SpAIBinder binder = scriptedBinder(ISecureCamera::descriptor, &script);
  std::shared_ptr<BpSecureCamera> proxy = ndk::SharedRefBase::make<BpSecureCamera>(binder);
};

// The same arrangement for the callback interface, with the same dependence on member order.
class CallbackProxy : public ::testing::Test {
 protected:
  Script script;
  ndk::SpAIBinder binder = scriptedBinder(IInfoCallback::descriptor, &script);
  std::shared_ptr<BpInfoCallback> proxy = ndk::SharedRefBase::make<BpInfoCallback>(binder);
};

// Each case pairs a call with a check of the request it produces. The check runs inside the
// scripted answer, while the request parcel is there to be read, and atEnd proves that nothing
// follows the expected elements. GetData has a test of its own because its reply carries an array.
TEST_F(CameraProxy, RequestsCarryTheirElementsInOrder) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  ndk::ScopedFileDescriptor memfd = makeMemfd("request");
  ASSERT_GE(memfd.get(), 0);
  // Zero and 255 would reveal a copy that stops at a zero byte or mangles values above 127.
  const std::vector<uint8_t> bytes = {9, 0, 255};
  struct Case {
    const char* name;
    transaction_code_t code;
    std::function<ndk::ScopedAStatus(int32_t*)> call;
    std::function<void(const AParcel*)> check;
  } cases[] = {
      {"InitCameraHal", 1, [&](int32_t* r) { return proxy->InitCameraHal(r); },
       [](const AParcel* in) { EXPECT_TRUE(atEnd(in)); }},
      {"StartCamera without handle", 2,
       [&](int32_t* r) { return proxy->StartCamera(11, bytes, std::nullopt, r); },
       [&](const AParcel* in) {
         EXPECT_EQ(readInt(in), 11);
         EXPECT_EQ(readBytes(in), bytes);
         // An absent handle is a single 0 with nothing after it; a present one is a 1 followed by
         // the handle itself.
         EXPECT_EQ(readInt(in), 0);
         EXPECT_TRUE(atEnd(in));
       }},
      {"StartCamera with handle", 2,
       [&](int32_t* r) {
         // Built inside the call because the handle is moved into the proxy. It owns a duplicate
         // of the descriptor, so memfd stays with the test.
         NativeHandle handle;
         handle.fds.push_back(memfd.dup());
         handle.ints = {4, 5};
         return proxy->StartCamera(12, {}, std::move(handle), r);
       },
       [&](const AParcel* in) {
         EXPECT_EQ(readInt(in), 12);
         EXPECT_EQ(readBytes(in), std::vector<uint8_t>{});
         EXPECT_EQ(readInt(in), 1);
         // Reading the handle back takes ownership of the descriptors it receives, and they are
         // closed at the end of this lambda.
         NativeHandle handle;
         EXPECT_EQ(handle.readFromParcel(in), STATUS_OK);
         EXPECT_EQ(handle.fds.size(), 1u);
         EXPECT_EQ(handle.ints, (std::vector<int32_t>{4, 5}));
         EXPECT_TRUE(atEnd(in));
       }},
      {"InitCameraTa without callback", 3,
       [&](int32_t* r) { return proxy->InitCameraTa(13, bytes, nullptr, r); },
       [&](const AParcel* in) {
         EXPECT_EQ(readInt(in), 13);
         EXPECT_EQ(readBytes(in), bytes);
         // A null callback still takes up its place in the request as a null binder; it is not
         // left out.
         ndk::SpAIBinder read;
         EXPECT_EQ(AParcel_readStrongBinder(in, read.getR()), STATUS_OK);
         EXPECT_EQ(read.get(), nullptr);
         EXPECT_TRUE(atEnd(in));
       }},
      {"InitCameraTa with callback", 3,
       [&](int32_t* r) { return proxy->InitCameraTa(14, {}, callback, r); },
       [&](const AParcel* in) {
         EXPECT_EQ(readInt(in), 14);
         EXPECT_EQ(readBytes(in), std::vector<uint8_t>{});
         ndk::SpAIBinder read;
         EXPECT_EQ(AParcel_readStrongBinder(in, read.getR()), STATUS_OK);
         // Sender and reader share a process, so the binder read back is the callback's own and
         // can be compared directly.
         EXPECT_EQ(read, callback->asBinder());
         EXPECT_TRUE(atEnd(in));
       }},
      {"EndCamera", 4, [&](int32_t* r) { return proxy->EndCamera(r); },
       [](const AParcel* in) { EXPECT_TRUE(atEnd(in)); }},
      {"SendData", 5, [&](int32_t* r) { return proxy->SendData(-15, bytes, r); },
       [&](const AParcel* in) {
         EXPECT_EQ(readInt(in), -15);
         EXPECT_EQ(readBytes(in), bytes);
         EXPECT_TRUE(atEnd(in));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the loop's case by reference, so it is only valid during this iteration; the next
    // one replaces it.
    script.answer = [&](transaction_code_t code, const AParcel* in, AParcel* out) {
      EXPECT_EQ(code, c.code);
      c.check(in);
      writeOkHeader(out);
      // The operations in this table share one reply layout: the status header, then the integer
      // result.
      AParcel_writeInt32(out, 7);
      return STATUS_OK;
    };
    int32_t result = 0;
    ndk::ScopedAStatus status = c.call(&result);
    EXPECT_TRUE(status.isOk()) << status;
    EXPECT_EQ(result, 7);
  }
  // Seven cases, seven transactions: a call that was sent twice or not at all would change the
  // count.
  EXPECT_EQ(script.codes().size(), std::size(cases));
}

// Only the size of the caller's vector travels, never its contents, and the reply alone decides
// the final length. A caller with 10 bytes sends 10 and ends up with the 3 replied; one with 0
// bytes grows to 5; one with 4 shrinks to none.
TEST_F(CameraProxy, GetDataSendsTheCountAndTakesTheReplysLength) {
  struct Case {
    size_t callerSize;
    std::vector<uint8_t> reply;
  } cases[] = {{10, {1, 2, 3}}, {0, {4, 5, 6, 7, 8}}, {4, {}}, {3, {7, 7, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callerSize);
    script.answer = [&](transaction_code_t code, const AParcel* in, AParcel* out) {
      EXPECT_EQ(code, 6u);
      EXPECT_EQ(readInt(in), 21);
      EXPECT_EQ(readInt(in), static_cast<int32_t>(c.callerSize));
      EXPECT_TRUE(atEnd(in));
      writeOkHeader(out);
      AParcel_writeInt32(out, 8);
      writeBytes(out, c.reply);
      return STATUS_OK;
    };
    // The filler occurs in none of the replies, so a byte left over from the caller's vector would
    // show.
    std::vector<uint8_t> data(c.callerSize, 0xEE);
    int32_t result = 0;
    ndk::ScopedAStatus status = proxy->GetData(21, &data, &result);
    EXPECT_TRUE(status.isOk()) << status;
    EXPECT_EQ(result, 8);
    EXPECT_EQ(data, c.reply);
  }
}

// Answers of a remote object that are not a success, and what the caller must see.
struct FailedAnswer {
  const char* name;
  // Fills the reply parcel and returns the code of the transaction itself. Anything but STATUS_OK
  // means the parcel is not looked at.
  std::function<binder_status_t(AParcel*)> reply;
  std::function<void(const ndk::ScopedAStatus&)> check;
};

std::vector<FailedAnswer> failedAnswers() {
  auto transactionFailed = [](binder_status_t code) {
    // The code is captured by value because the check runs long after the enclosing call has
    // returned.
    return [code](const ndk::ScopedAStatus& status) {
      EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
      EXPECT_EQ(status.getStatus(), code);
    };
  };
  // The cases fail at different depths: the first two in the transaction, the next two in the
  // status header, the last two because the reply is too short. The empty reply is only required
  // to be a failure, with no particular code expected.
  return {
      {"unknown transaction", [](AParcel*) { return STATUS_UNKNOWN_TRANSACTION; },
       transactionFailed(STATUS_UNKNOWN_TRANSACTION)},
      {"transport error", [](AParcel*) { return STATUS_DEAD_OBJECT; },
       transactionFailed(STATUS_DEAD_OBJECT)},
      {"service-specific error",
       [](AParcel* out) {
         ndk::ScopedAStatus error(AStatus_fromServiceSpecificErrorWithMessage(5, "broken"));
         EXPECT_EQ(AParcel_writeStatusHeader(out, error.get()), STATUS_OK);
         return STATUS_OK;
       },
       [](const ndk::ScopedAStatus& status) {
         EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
         EXPECT_EQ(status.getServiceSpecificError(), 5);
         EXPECT_STREQ(status.getMessage(), "broken");
       }},
      {"exception",
       [](AParcel* out) {
         ndk::ScopedAStatus error(AStatus_fromExceptionCode(EX_SECURITY));
         EXPECT_EQ(AParcel_writeStatusHeader(out, error.get()), STATUS_OK);
         return STATUS_OK;
       },
       [](const ndk::ScopedAStatus& status) { EXPECT_EQ(status.getExceptionCode(), EX_SECURITY); }},
      {"empty reply", [](AParcel*) { return STATUS_OK; },
       [](const ndk::ScopedAStatus& status) { EXPECT_FALSE(status.isOk()); }},
      {"ok header without result",
       [](AParcel* out) {
         // The header promises success but the integer is missing, so the failure comes from
         // reading the result and must surface as a failed transaction.
         writeOkHeader(out);
         return STATUS_OK;
       },
       transactionFailed(STATUS_NOT_ENOUGH_DATA)},
  };
}

// Runs each of the six answers against each of the six operations. With no default registered in
// this program, an unknown transaction reaches the caller as it is instead of being answered
// locally.
TEST_F(CameraProxy, FailuresReturnTheirStatusAndLeaveOutputsUntouched) {
  for (const FailedAnswer& answer : failedAnswers()) {
    for (const Operation& op : cameraOperations()) {
      SCOPED_TRACE(std::string(answer.name) + " / " + op.name);
      script.answer = [&](transaction_code_t, const AParcel*, AParcel* out) {
        return answer.reply(out);
      };
      // Values that no answer sends, so any write to the outputs is noticed.
      int32_t result = -5;
      std::vector<uint8_t> data = {1, 2, 3};
      ndk::ScopedAStatus status = op.call(*proxy, &result, &data);
      EXPECT_FALSE(status.isOk());
      answer.check(status);
      EXPECT_EQ(result, -5);
      EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
    }
  }
}

// Reply elements are stored as they are read, so a failure halfway keeps the earlier ones. Here
// the 31 arrives, the array is missing, and the caller sees a failed status together with result
// 31 and its old bytes.
TEST_F(CameraProxy, GetDataKeepsTheResultReadBeforeAShortArray) {
  script.answer = [](transaction_code_t, const AParcel*, AParcel* out) {
    writeOkHeader(out);
    AParcel_writeInt32(out, 31);
    return STATUS_OK;
  };
  int32_t result = 0;
  std::vector<uint8_t> data = {1, 2};
  ndk::ScopedAStatus status = proxy->GetData(0, &data, &result);
  EXPECT_FALSE(status.isOk());
  EXPECT_EQ(result, 31);
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2}));
}

TEST_F(CameraProxy, ARepliedNullArrayIsRefused) {
  script.answer = [](transaction_code_t, const AParcel*, AParcel* out) {
    writeOkHeader(out);
    AParcel_writeInt32(out, 31);
    // A length of -1 stands for a null array, which is not the same as an empty one: a reply of
    // length 0 is accepted and empties the vector.
    AParcel_writeByteArray(out, nullptr, -1);
    return STATUS_OK;
  };
  int32_t result = 0;
  std::vector<uint8_t> data = {1, 2};
  EXPECT_FALSE(proxy->GetData(0, &data, &result).isOk());
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2}));
}

// The reply holds one integer more than EndCamera reads. The call still succeeds, so a proxy
// tolerates a longer reply.
TEST_F(CameraProxy, DataAfterTheLastReplyElementIsIgnored) {
  script.answer = [](transaction_code_t, const AParcel*, AParcel* out) {
    writeOkHeader(out);
    AParcel_writeInt32(out, 3);
    AParcel_writeInt32(out, 1000);
    return STATUS_OK;
  };
  int32_t result = 0;
  EXPECT_TRUE(proxy->EndCamera(&result).isOk());
  EXPECT_EQ(result, 3);
}

// A remote whose version and hash answers are scripted; `version` and `hash` are what it sends.
void answerMeta(Script* script, std::function<int32_t()> version,
                std::function<std::string()> hash) {
  // The two functions are copied into the answer, but a lambda passed in may itself refer to the
  // test's variables. Changing those later changes what the remote sends.
  script->answer = [=](transaction_code_t code, const AParcel*, AParcel* out) -> binder_status_t {
    writeOkHeader(out);
    if (code == kVersion) {
      AParcel_writeInt32(out, version());
    } else if (code == kHash) {
      writeString(out, hash());
    } else {
      return STATUS_UNKNOWN_TRANSACTION;
    }
    return STATUS_OK;
  };
}

// A fetched -1 looks the same as no fetched version, so it is returned but asked for again: three
// calls make three transactions. Any other value in the table, 0 included, is fetched once.
TEST_F(CameraProxy, VersionIsCachedOnlyAfterAFetchOfARealValue) {
  struct Case {
    int32_t remote;
    size_t transactions;  // after three calls
  } cases[] = {{7, 1}, {1, 1}, {0, 1}, {-1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    // Each case needs its own script and proxy, since a value cached by one proxy would hide the
    // next case.
    Script fresh;
    auto p =
        ndk::SharedRefBase::make<BpSecureCamera>(scriptedBinder(ISecureCamera::descriptor, &fresh));
    answerMeta(
        &fresh, [&] { return c.remote; }, [] { return std::string("h"); });
    for (int i = 0; i < 3; ++i) {
      // Differs from all the remote values, so a call that reports success without writing its
      // output fails the check.
      int32_t version = 99;
      EXPECT_TRUE(p->getInterfaceVersion(&version).isOk());
      EXPECT_EQ(version, c.remote);
    }
    // Compares the whole sequence: a remote of -1 expects kVersion three times in a row, the
    // others expect it once.
    EXPECT_EQ(fresh.codes(), std::vector<transaction_code_t>(c.transactions, kVersion));
  }
}

// The text "-1" plays the part that -1 plays for the version. The case "-12" shows that the whole
// string is compared and not just its start, and the empty string counts as a real value that is
// cached.
TEST_F(CameraProxy, HashIsCachedOnlyAfterAFetchOfARealValue) {
  struct Case {
    std::string remote;
    size_t transactions;
  } cases[] = {{"2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2", 1}, {"", 1}, {"-1", 3}, {"-12", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    Script fresh;
    auto p =
        ndk::SharedRefBase::make<BpSecureCamera>(scriptedBinder(ISecureCamera::descriptor, &fresh));
    answerMeta(
        &fresh, [] { return 1; }, [&] { return c.remote; });
    for (int i = 0; i < 3; ++i) {
      std::string hash = "previous";
      EXPECT_TRUE(p->getInterfaceHash(&hash).isOk());
      EXPECT_EQ(hash, c.remote);
    }
    EXPECT_EQ(fresh.codes(), std::vector<transaction_code_t>(c.transactions, kHash));
  }
}

// Two proxies made over one binder, the first fetching before the remote's answers change and the
// second after: each keeps what it fetched itself.
template <typename Proxy>
void expectCachesOfTheirOwn(const char* descriptor) {
  Script script;
  int32_t version = 3;
  std::string hash = "first";
  // The lambdas refer to the local variables, so the assignments further down change the remote's
  // answers without a new script.
  answerMeta(
      &script, [&] { return version; }, [&] { return hash; });
  ndk::SpAIBinder binder = scriptedBinder(descriptor, &script);
  auto early = ndk::SharedRefBase::make<Proxy>(binder);
  auto late = ndk::SharedRefBase::make<Proxy>(binder);
  int32_t gotVersion = 0;
  std::string gotHash;
  ASSERT_TRUE(early->getInterfaceVersion(&gotVersion).isOk());
  ASSERT_TRUE(early->getInterfaceHash(&gotHash).isOk());
  // At this point the first proxy has fetched both values and the second has fetched nothing, so a
  // cache shared through the binder would make one of them report the wrong pair.
  version = 4;
  hash = "second";
  // The first pass lets the second proxy fetch; the second pass has to be served from the caches
  // on both sides.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(late->getInterfaceVersion(&gotVersion).isOk());
    EXPECT_EQ(gotVersion, 4);
    EXPECT_TRUE(late->getInterfaceHash(&gotHash).isOk());
    EXPECT_EQ(gotHash, "second");
    EXPECT_TRUE(early->getInterfaceVersion(&gotVersion).isOk());
    EXPECT_EQ(gotVersion, 3);
    EXPECT_TRUE(early->getInterfaceHash(&gotHash).isOk());
    EXPECT_EQ(gotHash, "first");
  }
  // The first pair comes from the early proxy and the second from the late one. Any repeat would
  // mean that a cached value was fetched again.
  EXPECT_EQ(script.codes(), (std::vector<transaction_code_t>{kVersion, kHash, kVersion, kHash}));
}

TEST(TwoProxiesOfOneBinder, KeepCachesOfTheirOwn) {
  {
    // Failures inside the template carry the same line number for both proxies; the trace tells
    // which one failed.
    SCOPED_TRACE("BpSecureCamera");
    expectCachesOfTheirOwn<BpSecureCamera>(ISecureCamera::descriptor);
  }
  {
    SCOPED_TRACE("BpInfoCallback");
    expectCachesOfTheirOwn<BpInfoCallback>(IInfoCallback::descriptor);
  }
}

// A failed fetch must leave the cache empty, so a later call can still succeed.
TEST_F(CameraProxy, FailedFetchesAreNotCachedAndLeaveTheOutputUntouched) {
  for (const FailedAnswer& answer : failedAnswers()) {
    SCOPED_TRACE(answer.name);
    Script fresh;
    auto p =
        ndk::SharedRefBase::make<BpSecureCamera>(scriptedBinder(ISecureCamera::descriptor, &fresh));
    fresh.answer = [&](transaction_code_t, const AParcel*, AParcel* out) {
      return answer.reply(out);
    };
    for (int i = 0; i < 2; ++i) {
      int32_t version = 99;
      std::string hash = "kept";
      EXPECT_FALSE(p->getInterfaceVersion(&version).isOk());
      EXPECT_FALSE(p->getInterfaceHash(&hash).isOk());
      EXPECT_EQ(version, 99);
      EXPECT_EQ(hash, "kept");
    }
    // Two rounds of two queries. Fewer than four would mean that a failure had been remembered.
    EXPECT_EQ(fresh.codes().size(), 4u);
  }
}

TEST_F(CameraProxy, CachedAnswersOutliveTheRemoteObject) {
  answerMeta(
      &script, [] { return 3; }, [] { return std::string("abc"); });
  int32_t version = 0;
  std::string hash;
  ASSERT_TRUE(proxy->getInterfaceVersion(&version).isOk());
  ASSERT_TRUE(proxy->getInterfaceHash(&hash).isOk());
  // From now on the remote reports itself dead.
  script.answer = [](transaction_code_t, const AParcel*, AParcel*) { return STATUS_DEAD_OBJECT; };
  // Cleared so that the values checked below can only come from the calls that follow.
  version = 0;
  hash.clear();
  EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 3);
  EXPECT_EQ(hash, "abc");
  int32_t result = 0;
  // An ordinary operation is never cached and does reach the dead remote, which proves that the
  // answers above came from the proxy itself.
  EXPECT_EQ(proxy->InitCameraHal(&result).getStatus(), STATUS_DEAD_OBJECT);
  // One version fetch, one hash fetch and the failed InitCameraHal; the repeated queries added
  // nothing.
  EXPECT_EQ(script.codes().size(), 3u);
}

// Requires that looking at the cache and filling it happen as one step. If two threads could both
// find it empty, both would fetch, and a second kHash would appear.
TEST_F(CameraProxy, ConcurrentHashQueriesShareOneFetch) {
  answerMeta(
      &script, [] { return 1; }, [] { return std::string("shared"); });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      std::string hash;
      if (!proxy->getInterfaceHash(&hash).isOk() || hash != "shared") ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(script.codes(), std::vector<transaction_code_t>{kHash});
}

// Weaker than the hash test on purpose of what it accepts: threads that start together may each
// fetch the version, so only the value is fixed, not the number of transactions.
TEST_F(CameraProxy, ConcurrentVersionQueriesAllGetTheRemoteValue) {
  answerMeta(
      &script, [] { return 4; }, [] { return std::string("h"); });
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        int32_t version = 0;
        if (!proxy->getInterfaceVersion(&version).isOk() || version != 4) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // Between 1 and 160 transactions are possible here; one is the least that can have supplied the
  // value.
  EXPECT_GE(script.codes().size(), 1u);
}

// A proxy without a binder can be made and used; it fails while preparing the request, before
// anything is sent.
TEST(NullBinderProxy, EveryCallFailsWithThePrepareCodeAndNothingIsCached) {
  auto proxy = ndk::SharedRefBase::make<BpSecureCamera>(ndk::SpAIBinder());
  EXPECT_EQ(proxy->asBinder().get(), nullptr);
  EXPECT_FALSE(proxy->isRemote());
  AParcel* probe = nullptr;
  // Takes the expected code from the platform instead of naming one, so the test only demands that
  // the proxies pass it on unchanged.
  const binder_status_t prepare = AIBinder_prepareTransaction(nullptr, &probe);
  ASSERT_NE(prepare, STATUS_OK);
  for (const Operation& op : cameraOperations()) {
    SCOPED_TRACE(op.name);
    int32_t result = -1;
    std::vector<uint8_t> data = {1};
    EXPECT_EQ(op.call(*proxy, &result, &data).getStatus(), prepare);
    EXPECT_EQ(result, -1);
  }
  // The second round must fail just like the first, with the outputs still at their starting
  // values.
  for (int i = 0; i < 2; ++i) {
    int32_t version = 5;
    std::string hash = "x";
    EXPECT_EQ(proxy->getInterfaceVersion(&version).getStatus(), prepare);
    EXPECT_EQ(proxy->getInterfaceHash(&hash).getStatus(), prepare);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(hash, "x");
  }
  auto callbackProxy = ndk::SharedRefBase::make<BpInfoCallback>(ndk::SpAIBinder());
  EXPECT_EQ(callbackProxy->onReceiveCameraInfo(1, 2, {}).getStatus(), prepare);
}

TEST_F(CameraProxy, TheProxyHoldsItsBinder) {
  // Already includes the references held by the fixture's binder and proxy, so only differences
  // from it mean anything.
  const int32_t before = AIBinder_debugGetRefCount(binder.get());
  {
    auto another = ndk::SharedRefBase::make<BpSecureCamera>(binder);
    // Exactly one more reference for the new proxy, given back when the scope ends.
    EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), before + 1);
    EXPECT_EQ(another->asBinder(), binder);
    EXPECT_EQ(another->isRemote(), AIBinder_isRemote(binder.get()));
  }
  EXPECT_EQ(AIBinder_debugGetRefCount(binder.get()), before);
}

// The reply is a status header and nothing else: the operation has no result, so the proxy must
// not try to read one. The first argument is negative to show that the sign survives.
TEST_F(CallbackProxy, OnReceiveCameraInfoSendsItsArgumentsAndReadsOnlyTheStatus) {
  script.answer = [](transaction_code_t code, const AParcel* in, AParcel* out) {
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(readInt(in), -1);
    EXPECT_EQ(readInt(in), 2);
    EXPECT_EQ(readBytes(in), (std::vector<uint8_t>{3, 4}));
    EXPECT_TRUE(atEnd(in));
    writeOkHeader(out);
    return STATUS_OK;
  };
  ndk::ScopedAStatus status = proxy->onReceiveCameraInfo(-1, 2, {3, 4});
  EXPECT_TRUE(status.isOk()) << status;
  EXPECT_EQ(status.getStatus(), STATUS_OK);
}

// Uses the same answers as the camera test, except for the one that is a complete and successful
// reply here.
TEST_F(CallbackProxy, FailuresReturnTheirStatus) {
  for (const FailedAnswer& answer : failedAnswers()) {
    // An OK header alone is the whole reply of this operation.
    if (std::string(answer.name) == "ok header without result") continue;
    SCOPED_TRACE(answer.name);
    script.answer = [&](transaction_code_t, const AParcel*, AParcel* out) {
      return answer.reply(out);
    };
    ndk::ScopedAStatus status = proxy->onReceiveCameraInfo(1, 2, {});
    EXPECT_FALSE(status.isOk());
    answer.check(status);
  }
}

// Three rounds of two queries cause only two transactions, one for each value.
TEST_F(CallbackProxy, VersionAndHashAreCached) {
  answerMeta(
      &script, [] { return 2; }, [] { return std::string("cb"); });
  for (int i = 0; i < 3; ++i) {
    int32_t version = 0;
    std::string hash;
    EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 2);
    EXPECT_EQ(hash, "cb");
  }
  EXPECT_EQ(script.codes(), (std::vector<transaction_code_t>{kVersion, kHash}));
}

// Puts a real stub behind the proxy instead of a script, so both sides have to agree on the codes
// and the order of the elements. A mistake made in the same way in a script and a proxy test would
// show up here.
TEST(ProxyOverStub, EveryOperationRoundTripsThroughTheDispatcher) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  camera->result = 17;
  // Replaces the two bytes the caller asks for with four, so the reply's length differs from the
  // request's count.
  camera->fill = [](std::vector<uint8_t>* data) { data->assign({5, 4, 3, 2}); };
  auto proxy = ndk::SharedRefBase::make<BpSecureCamera>(camera->asBinder());
  int32_t version = 0;
  std::string hash;
  EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
  // Fetched through a transaction, yet equal to the constants compiled into the interface, which
  // is what a stub answers.
  EXPECT_EQ(version, ISecureCamera::version);
  EXPECT_EQ(hash, ISecureCamera::hash);
  for (const Operation& op : cameraOperations()) {
    SCOPED_TRACE(op.name);
    int32_t result = 0;
    std::vector<uint8_t> data(2, 0);
    ndk::ScopedAStatus status = op.call(*proxy, &result, &data);
    EXPECT_TRUE(status.isOk()) << status;
    EXPECT_EQ(result, 17);
    // Shows that the code sent by the proxy reached the method of the same name and not a
    // neighbouring one.
    EXPECT_EQ(camera->calls().back().op, op.name);
    if (op.code == 6) {
      EXPECT_EQ(data, (std::vector<uint8_t>{5, 4, 3, 2}));
    }
  }
  // With an error from the service the reply has no result to read, so the caller's 1 stays in
  // place.
  camera->answer = [] { return ndk::ScopedAStatus::fromServiceSpecificError(9); };
  int32_t result = 1;
  EXPECT_EQ(proxy->EndCamera(&result).getServiceSpecificError(), 9);
  EXPECT_EQ(result, 1);
}

}  // namespace
}  // namespace package_test
