// Byte arrays longer than a 32-bit count can express. They are refused with STATUS_BAD_VALUE and
// never sent with a cut-down length. Each case needs a vector of 2 GiB and one byte, so the tests
// skip themselves on a machine without that much memory to spare.
#include <aidl/vendor/zorva/hardware/securecamera/BpInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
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

constexpr size_t kTooLong = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;

#if defined(__SANITIZE_THREAD__)
#define SC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SC_THREAD_SANITIZER 1
#endif
#endif

bool enoughMemory() {
#ifdef SC_THREAD_SANITIZER
  // The thread sanitizer shadows every byte written: one such array costs some 20 GiB there, and
  // these cases exercise no concurrency.
  return false;
#endif
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // Two such vectors at once at most, plus the sanitizers' shadow.
  return pages > 0 && pageSize > 0 &&
         static_cast<unsigned long>(pages) * static_cast<unsigned long>(pageSize) > 3 * kTooLong;
}

// One vector shared by all cases: filling 2 GiB takes a while.
const std::vector<uint8_t>& tooLong() {
  static const std::vector<uint8_t> data(kTooLong, 1);
  return data;
}

TEST(LargeArrays, RequestsWithATooLongArrayAreRefusedAndNotSent) {
  if (!enoughMemory())
    GTEST_SKIP() << "needs more than 6 GiB of free memory and no thread sanitizer";
  Script cameraScript;
  Script callbackScript;
  auto camera = ndk::SharedRefBase::make<BpSecureCamera>(
      scriptedBinder(ISecureCamera::descriptor, &cameraScript));
  auto callback = ndk::SharedRefBase::make<BpInfoCallback>(
      scriptedBinder(IInfoCallback::descriptor, &callbackScript));
  const std::vector<uint8_t>& data = tooLong();
  int32_t result = 5;
  struct Case {
    const char* name;
    std::function<ndk::ScopedAStatus()> call;
  } cases[] = {
      {"StartCamera", [&] { return camera->StartCamera(1, data, std::nullopt, &result); }},
      {"InitCameraTa", [&] { return camera->InitCameraTa(1, data, nullptr, &result); }},
      {"SendData", [&] { return camera->SendData(1, data, &result); }},
      {"onReceiveCameraInfo", [&] { return callback->onReceiveCameraInfo(1, 2, data); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call().getStatus(), STATUS_BAD_VALUE);
  }
  EXPECT_EQ(result, 5);
  EXPECT_TRUE(cameraScript.codes().empty());
  EXPECT_TRUE(callbackScript.codes().empty());
}

TEST(LargeArrays, GetDataAskingForTooManyBytesIsRefusedAndNotSent) {
  if (!enoughMemory())
    GTEST_SKIP() << "needs more than 6 GiB of free memory and no thread sanitizer";
  Script script;
  auto camera =
      ndk::SharedRefBase::make<BpSecureCamera>(scriptedBinder(ISecureCamera::descriptor, &script));
  std::vector<uint8_t> data(kTooLong);
  int32_t result = 5;
  EXPECT_EQ(camera->GetData(1, &data, &result).getStatus(), STATUS_BAD_VALUE);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(data.size(), kTooLong);
  EXPECT_TRUE(script.codes().empty());
}

TEST(LargeArrays, GetDataAskingForExactlyTheLargestCountSendsIt) {
  if (!enoughMemory())
    GTEST_SKIP() << "needs more than 6 GiB of free memory and no thread sanitizer";
  Script script;
  int32_t sent = 0;
  script.answer = [&](transaction_code_t, const AParcel* in, AParcel* out) {
    sent = readInt(in);  // value
    sent = readInt(in);  // the count
    ndk::ScopedAStatus refused(AStatus_fromServiceSpecificError(1));
    return AParcel_writeStatusHeader(out, refused.get());
  };
  auto camera =
      ndk::SharedRefBase::make<BpSecureCamera>(scriptedBinder(ISecureCamera::descriptor, &script));
  std::vector<uint8_t> data(kTooLong - 1);
  int32_t result = 5;
  EXPECT_EQ(camera->GetData(1, &data, &result).getServiceSpecificError(), 1);
  EXPECT_EQ(sent, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(data.size(), kTooLong - 1);
}

TEST(LargeArrays, AGetDataReplyGrownBeyondACountFails) {
  if (!enoughMemory())
    GTEST_SKIP() << "needs more than 6 GiB of free memory and no thread sanitizer";
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  camera->fill = [](std::vector<uint8_t>* data) { data->resize(kTooLong); };
  Reply reply = transact(camera->asBinder(), 6, [](AParcel* p) {
    AParcel_writeInt32(p, 1);
    AParcel_writeInt32(p, 4);
  });
  EXPECT_EQ(reply.code, STATUS_BAD_VALUE);
  EXPECT_EQ(camera->callCount, 1);
}

}  // namespace
}  // namespace package_test
