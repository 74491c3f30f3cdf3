// The registries of default implementations and the proxies' fallback to them. The registries
// are process-wide and cannot be emptied again, so these tests live in a program of their own;
// each test leaves its registration behind and none relies on the registry being empty.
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
#include "scripted_binder.h"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::BpInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::BpSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallbackDefault;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCameraDefault;

// A default implementation that answers GetData and the meta operations itself and reports when
// it is destroyed.
class AnsweringDefault : public ISecureCameraDefault {
 public:
  explicit AnsweringDefault(int32_t marker, std::atomic<bool>* destroyed = nullptr)
      : marker_(marker), destroyed_(destroyed) {}
  ~AnsweringDefault() override {
    if (destroyed_ != nullptr) destroyed_->store(true);
  }

  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override {
    data->assign({static_cast<uint8_t>(value)});
    *result = marker_;
    return ndk::ScopedAStatus::fromServiceSpecificError(marker_);
  }
  ndk::ScopedAStatus getInterfaceVersion(int32_t* out) override {
    *out = marker_;
    return ndk::ScopedAStatus::ok();
  }

 private:
  int32_t marker_;
  std::atomic<bool>* destroyed_;
};

// A remote that knows nothing at all.
class UnknowingRemote : public ::testing::Test {
 protected:
  Script script;  // no answer: every transaction is unknown
  ndk::SpAIBinder binder = scriptedBinder(ISecureCamera::descriptor, &script);
  std::shared_ptr<BpSecureCamera> proxy = ndk::SharedRefBase::make<BpSecureCamera>(binder);
};

TEST(Registry, RegistrationRulesAndTheLiveReference) {
  const std::shared_ptr<ISecureCamera>& registry = ISecureCamera::getDefaultImpl();
  EXPECT_EQ(&registry, &ISecureCamera::default_impl);
  EXPECT_FALSE(ISecureCamera::setDefaultImpl(nullptr));

  std::atomic<bool> firstDestroyed{false};
  auto first = ndk::SharedRefBase::make<AnsweringDefault>(1, &firstDestroyed);
  ISecureCamera* firstRaw = first.get();
  EXPECT_TRUE(ISecureCamera::setDefaultImpl(first));
  first.reset();
  EXPECT_EQ(registry.get(), firstRaw);  // the reference taken earlier shows the registration
  EXPECT_FALSE(ISecureCamera::setDefaultImpl(nullptr));
  EXPECT_EQ(registry.get(), firstRaw);  // a null pointer changes nothing
  EXPECT_FALSE(firstDestroyed);

  auto second = ndk::SharedRefBase::make<ISecureCameraDefault>();
  EXPECT_TRUE(ISecureCamera::setDefaultImpl(second));
  EXPECT_EQ(registry, second);
  EXPECT_TRUE(firstDestroyed);  // the registry was its last owner

  // Any object of the interface is accepted, a proxy included.
  auto proxy = ndk::SharedRefBase::make<BpSecureCamera>(ndk::SpAIBinder());
  EXPECT_TRUE(ISecureCamera::setDefaultImpl(proxy));
  EXPECT_EQ(registry, proxy);

  EXPECT_FALSE(IInfoCallback::setDefaultImpl(nullptr));
  auto callback = ndk::SharedRefBase::make<IInfoCallbackDefault>();
  EXPECT_TRUE(IInfoCallback::setDefaultImpl(callback));
  EXPECT_EQ(IInfoCallback::getDefaultImpl(), callback);
  EXPECT_EQ(&IInfoCallback::getDefaultImpl(), &IInfoCallback::default_impl);
}

TEST_F(UnknowingRemote, TheDefaultImplementationAnswersWithItsOwnStatusAndOutputs) {
  ASSERT_TRUE(ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<AnsweringDefault>(23)));
  int32_t result = 0;
  std::vector<uint8_t> data(5, 1);
  ndk::ScopedAStatus status = proxy->GetData(9, &data, &result);
  EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC);
  EXPECT_EQ(status.getServiceSpecificError(), 23);
  EXPECT_EQ(result, 23);
  EXPECT_EQ(data, std::vector<uint8_t>{9});

  // What the default does not override answers STATUS_UNKNOWN_TRANSACTION, outputs untouched.
  result = 4;
  status = proxy->EndCamera(&result);
  EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(script.codes(), (std::vector<transaction_code_t>{6, 4}));
}

TEST_F(UnknowingRemote, AnswersOfTheDefaultAreNotCached) {
  ASSERT_TRUE(ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<AnsweringDefault>(12)));
  for (int i = 0; i < 2; ++i) {
    int32_t version = -3;
    std::string hash = "old";
    EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 12);
    EXPECT_EQ(hash, "");
  }
  EXPECT_EQ(script.codes(),
            (std::vector<transaction_code_t>{0xFFFFFF, 0xFFFFFE, 0xFFFFFF, 0xFFFFFE}));
}

TEST(CallbackFallback, TheCallbackProxyFallsBackToo) {
  class Counting : public IInfoCallbackDefault {
   public:
    explicit Counting(std::atomic<int>* calls) : calls_(calls) {}
    ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
      ++*calls_;
      return ndk::ScopedAStatus::ok();
    }

   private:
    std::atomic<int>* calls_;
  };
  std::atomic<int> calls{0};
  ASSERT_TRUE(IInfoCallback::setDefaultImpl(ndk::SharedRefBase::make<Counting>(&calls)));
  Script script;
  auto proxy =
      ndk::SharedRefBase::make<BpInfoCallback>(scriptedBinder(IInfoCallback::descriptor, &script));
  EXPECT_TRUE(proxy->onReceiveCameraInfo(1, 2, {3}).isOk());
  EXPECT_EQ(calls, 1);
  // Other failures never reach the default.
  script.answer = [](transaction_code_t, const AParcel*, AParcel*) { return STATUS_DEAD_OBJECT; };
  EXPECT_EQ(proxy->onReceiveCameraInfo(1, 2, {3}).getStatus(), STATUS_DEAD_OBJECT);
  EXPECT_EQ(calls, 1);
}

TEST(CallbackFallback, VersionAndHashFallBackAndAreNotCached) {
  class Answering : public IInfoCallbackDefault {
   public:
    ndk::ScopedAStatus getInterfaceVersion(int32_t* out) override {
      *out = 21;
      return ndk::ScopedAStatus::ok();
    }
    ndk::ScopedAStatus getInterfaceHash(std::string* out) override {
      *out = "from the default";
      return ndk::ScopedAStatus::ok();
    }
  };
  ASSERT_TRUE(IInfoCallback::setDefaultImpl(ndk::SharedRefBase::make<Answering>()));
  Script script;  // knows nothing
  auto proxy =
      ndk::SharedRefBase::make<BpInfoCallback>(scriptedBinder(IInfoCallback::descriptor, &script));
  for (int i = 0; i < 2; ++i) {
    int32_t version = -3;
    std::string hash = "old";
    EXPECT_TRUE(proxy->getInterfaceVersion(&version).isOk());
    EXPECT_TRUE(proxy->getInterfaceHash(&hash).isOk());
    EXPECT_EQ(version, 21);
    EXPECT_EQ(hash, "from the default");
  }
  EXPECT_EQ(script.codes(),
            (std::vector<transaction_code_t>{0xFFFFFF, 0xFFFFFE, 0xFFFFFF, 0xFFFFFE}));
}

// A default implementation that replaces itself in the registry in the middle of a call and then
// goes on using its own state.
class SelfReplacingDefault : public ISecureCameraDefault {
 public:
  explicit SelfReplacingDefault(std::atomic<bool>* destroyed) : destroyed_(destroyed) {}
  ~SelfReplacingDefault() override { destroyed_->store(true); }

  ndk::ScopedAStatus EndCamera(int32_t* result) override {
    ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<ISecureCameraDefault>());
    // Still alive: the proxy holds its own reference for the call.
    *result = destroyed_->load() ? -1 : marker_;
    return ndk::ScopedAStatus::ok();
  }

 private:
  std::atomic<bool>* destroyed_;
  int32_t marker_ = 55;
};

TEST_F(UnknowingRemote, TheFallbackHoldsItsOwnReferenceForTheCall) {
  std::atomic<bool> destroyed{false};
  ASSERT_TRUE(
      ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<SelfReplacingDefault>(&destroyed)));
  int32_t result = 0;
  EXPECT_TRUE(proxy->EndCamera(&result).isOk());
  EXPECT_EQ(result, 55);
  EXPECT_TRUE(destroyed);  // released once the call was over
}

TEST_F(UnknowingRemote, RegistrationMayRunAlongsideFallbacks) {
  std::atomic<bool> stop{false};
  std::thread registrar([&] {
    for (int i = 0; i < 200; ++i) {
      ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<AnsweringDefault>(i));
    }
    stop = true;
  });
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      do {
        int32_t result = -1;
        std::vector<uint8_t> data;
        ndk::ScopedAStatus status = proxy->GetData(1, &data, &result);
        // Every registered object answers with its own marker as the service-specific error.
        if (status.getExceptionCode() == EX_SERVICE_SPECIFIC) {
          if (status.getServiceSpecificError() != result) ++wrong;
        } else if (status.getStatus() != STATUS_UNKNOWN_TRANSACTION) {
          ++wrong;
        }
      } while (!stop);
    });
  }
  registrar.join();
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace package_test
