// The package between two processes over the host binder transport: a client in this process, the
// service of remote_service.cpp in another.
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "package_test_support.h"
#include "recording_impls.h"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::BpSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

// Passed to the child as its only argument and looked up here, so both sides use the same name.
constexpr char kInstance[] = "vendor.zorva.hardware.securecamera.ISecureCamera/test";

// Gives each test its own registry directory and its own service process, so a test may kill the
// service without affecting the others.
class RemoteCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/package-remote-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    serviceDir_ = dir;
    // Must come before fork: the child inherits the variable, and both processes then use the same
    // registry.
    ASSERT_EQ(setenv("BINDER_SERVICE_DIR", dir, 1), 0);
    pid_ = fork();
    if (pid_ == 0) {
      execl(REMOTE_SERVICE_PATH, REMOTE_SERVICE_PATH, kInstance, static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit ends the child without running the exit handlers or
      // flushing the stdio buffers it copied from the test process.
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
    binder_ = ndk::SpAIBinder(AServiceManager_getService(kInstance));
    ASSERT_NE(binder_.get(), nullptr);
    camera_ = ISecureCamera::fromBinder(binder_);
    ASSERT_NE(camera_, nullptr);
  }

  // Also runs when SetUp stopped at a failed assertion, so members may still be empty; reset() and
  // set(nullptr) accept that.
  void TearDown() override {
    camera_.reset();
    binder_.set(nullptr);
    stopService();
    std::string cleanup = "rm -rf '" + serviceDir_ + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
  }

  // Can be called twice: pid_ returns to -1, so TearDown does nothing more after a test has
  // stopped the service. The guard also matters because kill with 0 or -1 would signal a whole
  // group of processes.
  void stopService() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // Reaps the child, so the service has really ended when this returns and no zombie stays
    // behind.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string serviceDir_;
  pid_t pid_ = -1;
  ndk::SpAIBinder binder_;
  std::shared_ptr<ISecureCamera> camera_;
};

TEST_F(RemoteCamera, ARemoteBinderGivesANewProxyEachTime) {
  EXPECT_TRUE(camera_->isRemote());
  EXPECT_NE(dynamic_cast<BpSecureCamera*>(camera_.get()), nullptr);
  std::shared_ptr<ISecureCamera> again = ISecureCamera::fromBinder(binder_);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, camera_);
  EXPECT_TRUE(again->isRemote());
  // Proxies differ as objects, yet share one binder; compare binders, not proxy pointers, to tell
  // whether two proxies mean the same remote object.
  EXPECT_EQ(again->asBinder(), camera_->asBinder());
  // The binder speaks ISecureCamera, so it cannot serve as the other interface.
  EXPECT_EQ(aidl::vendor::zorva::hardware::securecamera::IInfoCallback::fromBinder(binder_),
            nullptr);

  // Passed through a parcel in this process, a proxy comes back as a new proxy of the same binder.
  ndk::ScopedAParcel parcel(AParcel_create());
  ASSERT_EQ(ISecureCamera::writeToParcel(parcel.get(), camera_), STATUS_OK);
  // Writing left the position at the end, so rewind before reading.
  ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
  std::shared_ptr<ISecureCamera> read;
  ASSERT_EQ(ISecureCamera::readFromParcel(parcel.get(), &read), STATUS_OK);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, camera_);
  EXPECT_EQ(read->asBinder(), binder_);
}

TEST_F(RemoteCamera, EveryOperationCrossesTheProcessBoundary) {
  int32_t version = 0;
  std::string hash;
  EXPECT_TRUE(camera_->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(camera_->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 1);
  EXPECT_EQ(hash, ISecureCamera::hash);

  int32_t result = 0;
  EXPECT_TRUE(camera_->InitCameraHal(&result).isOk());
  EXPECT_EQ(result, 1);

  EXPECT_TRUE(camera_->SendData(0, {1, 2, 3, 200}, &result).isOk());
  // 1 + 2 + 3 + 200 = 206; the bytes are unsigned, so 200 does not turn negative.
  EXPECT_EQ(result, 206);

  std::vector<uint8_t> data(10, 0);
  EXPECT_TRUE(camera_->GetData(7, &data, &result).isOk());
  // Ten bytes sent give 10 / 2 + 1 = 6 bytes back, each holding 7.
  EXPECT_EQ(data, std::vector<uint8_t>(6, 7));
  EXPECT_EQ(result, 6);

  ndk::ScopedAStatus status = camera_->EndCamera(&result);
  EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
  EXPECT_EQ(status.getServiceSpecificError(), 3);
  EXPECT_STREQ(status.getMessage(), "not started");
  // An error reply leaves the out parameter alone, so the 6 from GetData is still there.
  EXPECT_EQ(result, 6);
}

TEST_F(RemoteCamera, AHandlesDescriptorReachesTheService) {
  ndk::ScopedFileDescriptor memfd = makeMemfd("remote");
  ASSERT_GE(memfd.get(), 0);
  ASSERT_EQ(write(memfd.get(), "hello", 5), 5);
  // Taken once memfd is open, so any later difference comes from the call itself.
  const int before = openFdCount();
  int32_t result = 0;
  {
    NativeHandle handle;
    // The handle owns a duplicate, which moves into the call's argument and is closed with it;
    // memfd stays open throughout.
    handle.fds.push_back(memfd.dup());
    EXPECT_TRUE(camera_->StartCamera(0, {}, std::move(handle), &result).isOk());
  }
  // The service reads from offset 0, so the position left after writing "hello" does not matter.
  EXPECT_EQ(result, 5);
  EXPECT_EQ(openFdCount(), before);
  EXPECT_TRUE(camera_->StartCamera(0, {}, std::nullopt, &result).isOk());
  EXPECT_EQ(result, -1);
}

TEST_F(RemoteCamera, TheServiceCallsTheClientsCallbackBack) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  int32_t result = 0;
  EXPECT_TRUE(camera_->InitCameraTa(9, {4, 5, 6}, callback, &result).isOk());
  EXPECT_EQ(result, 1);
  // The service waits for the callback's status before replying, so the record is already there
  // when InitCameraTa returns.
  std::vector<RecordedCall> calls = callback->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value, 9);
  EXPECT_EQ(calls[0].second, 3);
  EXPECT_EQ(calls[0].data, (std::vector<uint8_t>{4, 5, 6}));

  // A failing callback is seen by the service as a failed call.
  callback->answer = [] { return ndk::ScopedAStatus::fromServiceSpecificError(1); };
  // The outer call still succeeds; the callback's error shows only in result.
  EXPECT_TRUE(camera_->InitCameraTa(1, {}, callback, &result).isOk());
  EXPECT_EQ(result, 0);

  EXPECT_TRUE(camera_->InitCameraTa(1, {}, nullptr, &result).isOk());
  EXPECT_EQ(result, -2);
}

TEST_F(RemoteCamera, AfterTheServiceDiesOnlyCachedAnswersRemain) {
  int32_t version = 0;
  std::string hash;
  // These first calls fill the proxy's cache, so they must come before stopService().
  ASSERT_TRUE(camera_->getInterfaceVersion(&version).isOk());
  ASSERT_TRUE(camera_->getInterfaceHash(&hash).isOk());
  stopService();
  // Cleared so that the checks below cannot pass on values left from the first calls.
  version = 0;
  hash.clear();
  EXPECT_TRUE(camera_->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(camera_->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 1);
  EXPECT_EQ(hash, ISecureCamera::hash);
  // An arbitrary marker: finding 12 afterwards shows that the failed transaction did not write to
  // result.
  int32_t result = 12;
  ndk::ScopedAStatus status = camera_->InitCameraHal(&result);
  EXPECT_FALSE(status.isOk());
  EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED) << status;
  EXPECT_EQ(result, 12);
  // A fresh proxy has nothing cached and fails too.
  auto fresh = ndk::SharedRefBase::make<BpSecureCamera>(binder_);
  // The cache belongs to the proxy object, not to the binder, which both proxies share.
  EXPECT_FALSE(fresh->getInterfaceVersion(&version).isOk());
}

}  // namespace
}  // namespace package_test
