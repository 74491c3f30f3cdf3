// The package's two interfaces between real processes, over either transport, against the test
// camera service (tests/support/camera_script.h): every operation end to end, proxies and their
// identity, GetData of many sizes and a reply of another size than asked, a NativeHandle carrying
// a memfd, callbacks nested inside a call (succeeding and failing) and later from a service
// thread, statuses, proxy caching before and after the service dies, and the default
// implementation against a remote binder that knows only some transactions.
#include <aidl/android/hardware/common/NativeHandle.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "camera_process.h"
#include "camera_script.h"
#include "process_counts.h"
#include "transport_param.h"

namespace binder_test {
namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::BpSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCameraDefault;
using camera_script::CallbackMode;

// Keeps a record of the calls it gets and then returns whatever `answer` yields, so a test can
// make it succeed or fail. The vectors grow together: entry n of `firsts`, `seconds` and `threads`
// belongs to call n, while `lastData` holds the latest call's bytes alone.
class Callback : public BnInfoCallback {
 public:
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                         const std::vector<uint8_t>& data) override {
    // Held until the method returns, so also while `answer` runs: an answer that locked `mutex`
    // itself would deadlock.
    std::lock_guard<std::mutex> lock(mutex);
    firsts.push_back(first);
    seconds.push_back(second);
    lastData = data;
    threads.push_back(std::this_thread::get_id());
    // Counted after the vectors are filled and still under the lock. A test that polls `calls` and
    // then takes `mutex` therefore finds the complete entry.
    calls++;
    return answer();
  }
  // Succeeds unless a test replaces it. The lock does not cover a replacement made from a test, so
  // assign it only while no callback can be running.
  std::function<ndk::ScopedAStatus()> answer = [] { return ndk::ScopedAStatus::ok(); };
  std::mutex mutex;
  std::vector<int32_t> firsts;
  std::vector<int32_t> seconds;
  std::vector<uint8_t> lastData;
  std::vector<std::thread::id> threads;
  // Atomic so that a test can poll it without taking `mutex`.
  std::atomic<int> calls{0};
};

// The bytes expected from GetData(value, ...): byte i depends on both the value and i, so a reply
// meant for another value or a shifted one can be told apart.
std::vector<uint8_t> pattern(int32_t value, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = camera_script::patternByte(value, i);
  return bytes;
}

// `Param` is the whole test parameter: a plain Transport by default, or a tuple that adds data of
// the suite's own, as GetDataSizeTest does. SetUp reads just the transport from it, through
// transportOf().
template <typename Param = Transport>
class PackageFixture : public CrossProcessTest, public testing::WithParamInterface<Param> {
 protected:
  void SetUp() override {
    enter(transportOf(this->GetParam()));
    // A skip or a fatal failure inside enter() returns from enter() alone, so SetUp has to stop
    // here itself or it would go on to start a service.
    if (IsSkipped() || HasFatalFailure()) return;
    // The interface descriptor, a slash and a name made for this case. The scripted binder is
    // looked up under this same name with "-scripted" appended.
    instance_ = std::string(ISecureCamera::descriptor) + "/" + uniqueName("test");
    process_ = startCameraService(instance_, {"--scripted"});
    ASSERT_NE(process_, nullptr);
    binder_ = ndk::SpAIBinder(AServiceManager_getService(instance_.c_str()));
    ASSERT_NE(binder_.get(), nullptr);
    camera_ = ISecureCamera::fromBinder(binder_);
    ASSERT_NE(camera_, nullptr);
  }

  // Asks the service for its own count through an ordinary SendData call. If the call fails, the
  // expectation marks the test as failed and -1 comes back, so the caller still runs on.
  int32_t serviceFds() {
    int32_t result = -1;
    EXPECT_TRUE(camera_->SendData(camera_script::kQueryOpenFds, {}, &result).isOk());
    return result;
  }

  void killService() {
    process_->kill(SIGKILL);
    // Waiting after the signal makes sure the process has ended before the test makes its next
    // call; kill() alone would leave a race with a service still answering.
    process_->wait();
  }

  std::string instance_;
  // Declared before the binder and the proxy, so it is destroyed after them.
  std::unique_ptr<ChildProcess> process_;
  ndk::SpAIBinder binder_;
  std::shared_ptr<ISecureCamera> camera_;
};

using PackageProcessTest = PackageFixture<>;

TEST_P(PackageProcessTest, EveryOperationCrossesTheProcesses) {
  EXPECT_TRUE(camera_->isRemote());
  int32_t result = 0;
  ASSERT_TRUE(camera_->InitCameraHal(&result).isOk());
  // The service answers with its pid, which shows that the call ran in the other process.
  EXPECT_EQ(process_->pid(), result);
  // An absent handle here, and a null callback below, are valid arguments: the call itself
  // succeeds and the service's answer is -1.
  ASSERT_TRUE(camera_->StartCamera(5, {1, 2, 3}, std::nullopt, &result).isOk());
  EXPECT_EQ(-1, result);
  ASSERT_TRUE(camera_->InitCameraTa(0, {}, nullptr, &result).isOk());
  EXPECT_EQ(-1, result);
  const std::vector<uint8_t> sent = {10, 20, 30, 200};
  ASSERT_TRUE(camera_->SendData(5, sent, &result).isOk());
  // The answer combines the first argument with the checksum of the bytes, so losing either on the
  // way would show.
  EXPECT_EQ(camera_script::checksum(sent) ^ 5, result);
  // The array's size is the request: five elements ask for five bytes, and the result repeats that
  // count.
  std::vector<uint8_t> data(5);
  ASSERT_TRUE(camera_->GetData(3, &data, &result).isOk());
  EXPECT_EQ(5, result);
  EXPECT_EQ(data, pattern(3, 5));
  ASSERT_TRUE(camera_->EndCamera(&result).isOk());
  EXPECT_EQ(0, result);
  int32_t version = 0;
  ASSERT_TRUE(camera_->getInterfaceVersion(&version).isOk());
  EXPECT_EQ(ISecureCamera::version, version);
  std::string hash;
  ASSERT_TRUE(camera_->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(ISecureCamera::hash, hash);
}

TEST_P(PackageProcessTest, ARemoteBinderGivesANewProxyEachTime) {
  EXPECT_TRUE(camera_->isRemote());
  EXPECT_NE(dynamic_cast<BpSecureCamera*>(camera_.get()), nullptr);
  std::shared_ptr<ISecureCamera> again = ISecureCamera::fromBinder(binder_);
  ASSERT_NE(again, nullptr);
  // Two proxies, yet one binder underneath: the pointers differ while asBinder() compares equal.
  EXPECT_NE(again, camera_);
  EXPECT_TRUE(again->isRemote());
  EXPECT_EQ(again->asBinder(), camera_->asBinder());
  // The binder speaks ISecureCamera, so it cannot serve as the other interface.
  EXPECT_EQ(IInfoCallback::fromBinder(binder_), nullptr);

  // Passed through a parcel in this process, a proxy comes back as a new proxy of the same binder.
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(ISecureCamera::writeToParcel(parcel.get(), camera_), STATUS_OK);
  // Writing leaves the position at the end of the data; without going back to 0 the read would
  // find nothing.
  ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
  std::shared_ptr<ISecureCamera> read;
  ASSERT_EQ(ISecureCamera::readFromParcel(parcel.get(), &read), STATUS_OK);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, camera_);
  EXPECT_EQ(read->asBinder(), binder_);
}

// One size to ask for and its outcome. `status` is compared only when `ok` is false.
struct GetDataCase {
  size_t size;
  bool ok;
  binder_status_t status;
};

// Found by GoogleTest through the argument's type; without it a failing case would be shown as the
// raw bytes of the struct.
void PrintTo(const GetDataCase& c, std::ostream* os) {
  *os << c.size << " bytes";
}

using GetDataSizeTest = PackageFixture<std::tuple<Transport, GetDataCase>>;

TEST_P(GetDataSizeTest, ReturnsWhatWasAskedFor) {
  const GetDataCase& c = std::get<1>(GetParam());
  std::vector<uint8_t> data(c.size, 0xff);
  // No size can equal -7, so a result that was never written is noticed.
  int32_t result = -7;
  ndk::ScopedAStatus status = camera_->GetData(1, &data, &result);
  ASSERT_EQ(c.ok, status.isOk()) << status.getDescription();
  // A failed call must leave the caller's variables as they were: the result still -7 and the
  // array at its old size.
  if (!c.ok) {
    EXPECT_EQ(c.status, status.getStatus());
    EXPECT_EQ(-7, result);
    EXPECT_EQ(c.size, data.size());
    return;
  }
  EXPECT_EQ(static_cast<int32_t>(c.size), result);
  ASSERT_EQ(c.size, data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(camera_script::patternByte(1, i), data[i]) << i;
  }
}

// An empty array, a single byte, a middle size, and both sides of the limit: 1000000 bytes still
// pass and 1000001 fail with STATUS_NO_MEMORY.
INSTANTIATE_TRANSPORT_SUITE_WITH(GetDataSizeTest,
                                 testing::Values(GetDataCase{0, true, STATUS_OK},
                                                 GetDataCase{1, true, STATUS_OK},
                                                 GetDataCase{65536, true, STATUS_OK},
                                                 GetDataCase{1000000, true, STATUS_OK},
                                                 GetDataCase{1000001, false, STATUS_NO_MEMORY}));

// The reply's array is what the caller gets, whatever size it asked for.
TEST_P(PackageProcessTest, AReplyOfAnotherSizeReplacesTheCallersArray) {
  // Ten bytes are asked for and six come back, so the vector has to shrink from 10 to 6.
  std::vector<uint8_t> data(10, 0);
  int32_t result = 0;
  ASSERT_TRUE(camera_->GetData(camera_script::kShrink, &data, &result).isOk());
  EXPECT_EQ(6, result);
  EXPECT_EQ(data, pattern(camera_script::kShrink, 6));
}

TEST_P(PackageProcessTest, AHandleCarriesADescriptorAndNoneLeaks) {
  // Both processes are counted before and after ten rounds. A descriptor left open in each round
  // would put the later count 10 higher.
  int32_t before = serviceFds();
  int oursBefore = openFdCount();
  const std::vector<uint8_t> frame = {'f', 'r', 'a', 'm', 'e', '!'};
  for (int round = 0; round < 10; ++round) {
    int memfd = memfd_create("camera-frame", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    ASSERT_EQ(6, write(memfd, frame.data(), frame.size()));
    NativeHandle handle;
    // The handle owns the memfd from here on. It moves into `optional`, whose end closes it in
    // each round, so the test must not close it itself.
    handle.fds.emplace_back(memfd);
    handle.ints = {1, 2, 3};
    std::optional<NativeHandle> optional(std::move(handle));
    int32_t result = 0;
    ASSERT_TRUE(camera_->StartCamera(0, {}, optional, &result).isOk());
    EXPECT_EQ(camera_script::handleAnswer(camera_script::checksum(frame), 1, 6), result);
  }
  EXPECT_EQ(oursBefore, openFdCount());
  EXPECT_EQ(before, serviceFds());
}

TEST_P(PackageProcessTest, StatusesOfTheServiceReachTheCaller) {
  int32_t result = 5;
  ndk::ScopedAStatus status = camera_->SendData(camera_script::kFailServiceSpecific, {}, &result);
  EXPECT_EQ(EX_SERVICE_SPECIFIC, status.getExceptionCode());
  EXPECT_EQ(camera_script::kServiceError, status.getServiceSpecificError());
  EXPECT_STREQ("camera says no", status.getMessage());
  // The error reply carries no result, so the 5 set before the call is still there.
  EXPECT_EQ(5, result);
  status = camera_->SendData(camera_script::kFailException, {}, &result);
  EXPECT_EQ(EX_ILLEGAL_STATE, status.getExceptionCode());
  EXPECT_STREQ("not now", status.getMessage());
  EXPECT_EQ(5, result);
}

TEST_P(PackageProcessTest, ACallbackRunsNestedInsideInitCameraTa) {
  auto callback = ndk::SharedRefBase::make<Callback>();
  int32_t result = -5;
  ASSERT_TRUE(camera_
                  ->InitCameraTa(camera_script::callbackValue(CallbackMode::kCallNow, 9), {9, 8, 7},
                                 callback, &result)
                  .isOk());
  EXPECT_EQ(0, result);
  // Checked without waiting, because the service calls back before it answers InitCameraTa. No
  // thread pool is started in this test; the callback runs on the thread that waits for the reply.
  ASSERT_EQ(1, callback->calls.load());
  {
    std::lock_guard<std::mutex> lock(callback->mutex);
    EXPECT_EQ(9, callback->firsts[0]);
    // The second argument is the number of bytes passed: {9, 8, 7} gives 3.
    EXPECT_EQ(3, callback->seconds[0]);
    EXPECT_EQ(callback->lastData, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(callback->threads[0], std::this_thread::get_id());
  }
  // A failing callback is seen by the service as a failed call.
  callback->answer = [] { return ndk::ScopedAStatus::fromServiceSpecificError(1); };
  ASSERT_TRUE(camera_
                  ->InitCameraTa(camera_script::callbackValue(CallbackMode::kCallNow, 1), {},
                                 callback, &result)
                  .isOk());
  // InitCameraTa itself succeeds; its result carries the exception code the service got from the
  // callback.
  EXPECT_EQ(EX_SERVICE_SPECIFIC, result);
  EXPECT_EQ(2, callback->calls.load());
}

TEST_P(PackageProcessTest, ACallbackRunsLaterFromAServiceThread) {
  // This callback can come when no call of this process is waiting, so a pool thread has to be
  // there to serve it.
  ABinderProcess_startThreadPool();
  auto callback = ndk::SharedRefBase::make<Callback>();
  int32_t result = -5;
  ASSERT_TRUE(camera_
                  ->InitCameraTa(camera_script::callbackValue(CallbackMode::kCallFromThread, 4),
                                 {1}, callback, &result)
                  .isOk());
  EXPECT_EQ(0, result);
  EXPECT_TRUE(eventually([&] { return callback->calls.load() == 1; }));
  // The count rises while the callback still holds the mutex, so taking it here waits until the
  // callback has let go.
  std::lock_guard<std::mutex> lock(callback->mutex);
  ASSERT_EQ(1u, callback->threads.size());
  EXPECT_EQ(4, callback->firsts[0]);
  EXPECT_NE(callback->threads[0], std::this_thread::get_id());
}

// Sixteen threads make 50 calls each, 800 in all, on one proxy. Thread 3 in its round 4 asks for 7
// bytes of pattern 3, so a reply delivered to the wrong thread differs in size or content.
TEST_P(PackageProcessTest, ManyThreadsUseOneProxy) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::vector<uint8_t> data(static_cast<size_t>(t + i));
        int32_t result = 0;
        if (!camera_->GetData(t, &data, &result).isOk() || result != t + i ||
            data != pattern(t, static_cast<size_t>(t + i))) {
          // Failures are counted in an atomic and judged after the join, on the test's own thread.
          failures++;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

TEST_P(PackageProcessTest, AfterTheServiceDiesOnlyCachedAnswersRemain) {
  int32_t version = 0;
  std::string hash;
  // These two calls fill the proxy's cache, which has to happen before the service is killed.
  ASSERT_TRUE(camera_->getInterfaceVersion(&version).isOk());
  ASSERT_TRUE(camera_->getInterfaceHash(&hash).isOk());
  killService();
  // Cleared so that the comparisons below prove the second calls wrote the values again.
  version = 0;
  hash.clear();
  EXPECT_TRUE(camera_->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(camera_->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, ISecureCamera::version);
  EXPECT_EQ(hash, ISecureCamera::hash);
  int32_t result = 12;
  // Not a cached answer: this call has to reach the service, so it fails and leaves the 12
  // untouched.
  ndk::ScopedAStatus status = camera_->InitCameraHal(&result);
  EXPECT_FALSE(status.isOk());
  EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED) << status.getDescription();
  EXPECT_EQ(result, 12);
  // A fresh proxy has nothing cached and fails too.
  auto fresh = ndk::SharedRefBase::make<BpSecureCamera>(binder_);
  EXPECT_FALSE(fresh->getInterfaceVersion(&version).isOk());
}

// Overrides GetData alone; the other operations keep what ISecureCameraDefault does. Two bytes of
// 0x42 and the result 99 cannot be mistaken for the real service's answer, whose result is the
// size asked for.
class Fallback : public ISecureCameraDefault {
 public:
  ndk::ScopedAStatus GetData(int32_t, std::vector<uint8_t>* data, int32_t* result) override {
    data->assign(2, 0x42);
    *result = 99;
    return ndk::ScopedAStatus::ok();
  }
};

TEST_P(PackageProcessTest, AProxyCachesAndFallsBackAgainstARemoteScriptedBinder) {
  ndk::SpAIBinder binder(AServiceManager_getService((instance_ + "-scripted").c_str()));
  ASSERT_NE(binder.get(), nullptr);
  std::shared_ptr<ISecureCamera> scripted = ISecureCamera::fromBinder(binder);
  ASSERT_NE(scripted, nullptr);

  // Three rounds of both questions, so that the counts fetched below tell a cached answer from a
  // repeated call: 1 with the cache, 3 without it.
  for (int i = 0; i < 3; ++i) {
    int32_t version = 0;
    ASSERT_TRUE(scripted->getInterfaceVersion(&version).isOk());
    EXPECT_EQ(camera_script::kScriptedVersion, version);
    std::string hash;
    ASSERT_TRUE(scripted->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(camera_script::kScriptedHash, hash);
  }
  int32_t versionAsks = -1;
  int32_t hashAsks = -1;
  AParcel* in = nullptr;
  // The counts are no operation of the interface, so they are fetched with a raw transaction.
  // AIBinder_transact takes over `in`, while `out` becomes the caller's to delete.
  ASSERT_EQ(STATUS_OK, AIBinder_prepareTransaction(binder.get(), &in));
  AParcel* out = nullptr;
  ASSERT_EQ(STATUS_OK,
            AIBinder_transact(binder.get(), camera_script::kScriptedCounts, &in, &out, 0));
  AParcel_readInt32(out, &versionAsks);
  AParcel_readInt32(out, &hashAsks);
  AParcel_delete(out);
  EXPECT_EQ(1, versionAsks);  // asked once, then answered from the proxy's cache
  EXPECT_EQ(1, hashAsks);

  // Unknown to the remote: without a default the call fails, with one it falls back.
  std::vector<uint8_t> data(4);
  int32_t result = 0;
  EXPECT_EQ(STATUS_UNKNOWN_TRANSACTION, scripted->GetData(0, &data, &result).getStatus());
  // The default belongs to the interface, not to this proxy, so `camera_` could reach it as well.
  // That is why the real service is asked once more at the end: three bytes must give 3, not 99.
  ASSERT_TRUE(ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<Fallback>()));
  ASSERT_TRUE(scripted->GetData(0, &data, &result).isOk());
  EXPECT_EQ(99, result);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x42, 0x42}));
  // The real camera still answers itself.
  data.assign(3, 0);
  ASSERT_TRUE(camera_->GetData(0, &data, &result).isOk());
  EXPECT_EQ(3, result);
}

INSTANTIATE_TRANSPORT_SUITE(PackageProcessTest);

}  // namespace
}  // namespace binder_test
