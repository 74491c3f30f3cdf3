// A platform that refuses to define the class of ISecureCamera. This program defines
// AIBinder_Class_define, the two callback setters and AIBinder_markVintfStability itself and
// exports them, so that the package library, whose classes are defined while it loads, binds to
// them ahead of libbinder_ndk.so. Each records its calls and passes them on to the real platform.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_ibinder.h>
#include <android/binder_shell.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "package_test_support.h"
#include "recording_impls.h"
#include "scripted_binder.h"

namespace {

// Filled while the package library loads, before any constructor of this program runs: plain
// zero-initialised data only. Once this program's own initialisation has run, the shims only pass
// calls on, so the tests may define classes of their own.
bool loadDone = false;
[[maybe_unused]] const bool markLoadDone = (loadDone = true);
constexpr int kMaxRecorded = 16;
int definedCount = 0;
const char* definedDescriptors[kMaxRecorded];
AIBinder_Class* definedClasses[kMaxRecorded];
int dumpSetCount = 0;
AIBinder_Class* dumpSetOn[kMaxRecorded];
int markedCount = 0;
AIBinder* lastMarked = nullptr;
int shellSetCount = 0;
AIBinder_Class* shellSetOn[kMaxRecorded];

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

AIBinder_Class* AIBinder_Class_define(const char* descriptor, AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
  using Define = AIBinder_Class* (*)(const char*, AIBinder_Class_onCreate, AIBinder_Class_onDestroy,
                                     AIBinder_Class_onTransact);
  static const Define real = next<Define>("AIBinder_Class_define");
  if (loadDone) return real(descriptor, onCreate, onDestroy, onTransact);
  AIBinder_Class* clazz = nullptr;
  if (descriptor == nullptr ||
      std::strcmp(descriptor, "vendor.zorva.hardware.securecamera.ISecureCamera") != 0) {
    clazz = real(descriptor, onCreate, onDestroy, onTransact);
  }
  if (definedCount < kMaxRecorded) {
    definedDescriptors[definedCount] = descriptor;
    definedClasses[definedCount] = clazz;
    ++definedCount;
  }
  return clazz;
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
  using SetOnDump = void (*)(AIBinder_Class*, AIBinder_onDump);
  static const SetOnDump real = next<SetOnDump>("AIBinder_Class_setOnDump");
  if (!loadDone && dumpSetCount < kMaxRecorded) dumpSetOn[dumpSetCount++] = clazz;
  real(clazz, onDump);
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
  using SetShell = void (*)(AIBinder_Class*, AIBinder_handleShellCommand);
  static const SetShell real = next<SetShell>("AIBinder_Class_setHandleShellCommand");
  if (!loadDone && shellSetCount < kMaxRecorded) shellSetOn[shellSetCount++] = clazz;
  real(clazz, handleShellCommand);
}

void AIBinder_markVintfStability(AIBinder* binder) {
  using Mark = void (*)(AIBinder*);
  static const Mark real = next<Mark>("AIBinder_markVintfStability");
  ++markedCount;
  lastMarked = binder;
  real(binder);
}

}  // extern "C"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

TEST(RefusedClass, LoadingDefinedBothAndSetCallbacksOnlyOnTheAcceptedOne) {
  ASSERT_EQ(definedCount, 2);
  EXPECT_STREQ(definedDescriptors[0], IInfoCallback::descriptor);
  EXPECT_STREQ(definedDescriptors[1], ISecureCamera::descriptor);
  ASSERT_NE(definedClasses[0], nullptr);
  EXPECT_EQ(definedClasses[1], nullptr);
  ASSERT_EQ(dumpSetCount, 1);
  ASSERT_EQ(shellSetCount, 1);
  EXPECT_EQ(dumpSetOn[0], definedClasses[0]);
  EXPECT_EQ(shellSetOn[0], definedClasses[0]);
}

TEST(RefusedClass, StubsOfTheRefusedInterfaceGetNoBinder) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  EXPECT_EQ(camera->asBinder().get(), nullptr);
  EXPECT_EQ(camera->asBinder().get(), nullptr);
  // Passing it writes a null binder.
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(ISecureCamera::writeToParcel(parcel.get(), camera), STATUS_OK);
  ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
  ndk::SpAIBinder written;
  EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), written.getR()), STATUS_OK);
  EXPECT_EQ(written.get(), nullptr);
}

TEST(RefusedClass, FromBinderOfTheRefusedInterfaceIsAlwaysNull) {
  Script script;
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  ASSERT_NE(scriptedBinder(ISecureCamera::descriptor, &script).get(), nullptr);
  EXPECT_EQ(ISecureCamera::fromBinder(scriptedBinder(ISecureCamera::descriptor, &script)), nullptr);
  EXPECT_EQ(ISecureCamera::fromBinder(callback->asBinder()), nullptr);
  EXPECT_EQ(ISecureCamera::fromBinder(ndk::SpAIBinder()), nullptr);
}

TEST(RefusedClass, TheOtherInterfaceIsWhole) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  ndk::SpAIBinder binder = callback->asBinder();
  ASSERT_NE(binder.get(), nullptr);
  EXPECT_EQ(AIBinder_getClass(binder.get()), definedClasses[0]);
  EXPECT_EQ(IInfoCallback::fromBinder(binder), callback);
  Reply reply = transact(binder, 1, [](AParcel* p) {
    AParcel_writeInt32(p, 1);
    AParcel_writeInt32(p, 2);
    writeBytes(p, {3});
  });
  ASSERT_EQ(reply.code, STATUS_OK);
  EXPECT_TRUE(readStatus(reply.parcel.get()).isOk());
  EXPECT_EQ(callback->callCount, 1);
}

TEST(RefusedClass, EveryBinderOfTheOtherInterfaceIsMarkedWhenMade) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  const int before = markedCount;
  ndk::SpAIBinder first = callback->asBinder();
  EXPECT_EQ(markedCount, before + 1);
  EXPECT_EQ(lastMarked, first.get());
  ndk::SpAIBinder again = callback->asBinder();
  EXPECT_EQ(markedCount, before + 1);  // the same binder, not made again
  again.set(nullptr);
  first.set(nullptr);
  ndk::SpAIBinder second = callback->asBinder();
  EXPECT_EQ(markedCount, before + 2);
  EXPECT_EQ(lastMarked, second.get());
}

}  // namespace
}  // namespace package_test
