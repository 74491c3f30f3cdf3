// A platform that refuses to define the class of ISecureCamera while the library loads.
#define SC_REFUSED_DESCRIPTOR "vendor.zorva.hardware.securecamera.ISecureCamera"
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <gtest/gtest.h>
#include "class_shim.h"

#include "package_test_support.h"
#include "recording_impls.h"
#include "scripted_binder.h"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

// The mirror image of a refused IInfoCallback: index 0 is accepted and index 1, defined second, is
// null. The dump and shell callbacks must therefore land on index 0 alone.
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

// asBinder is asked twice because a first failure must not leave something behind that the second
// call would return.
TEST(RefusedClass, StubsOfTheRefusedInterfaceGetNoBinder) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  EXPECT_EQ(camera->asBinder().get(), nullptr);
  EXPECT_EQ(camera->asBinder().get(), nullptr);
  // Passing it writes a null binder.
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(ISecureCamera::writeToParcel(parcel.get(), camera), STATUS_OK);
  // Writing leaves the position after the binder, so it is rewound before the value can be read
  // back.
  ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
  ndk::SpAIBinder written;
  // The holder starts out null, so it is the STATUS_OK that shows a null binder was really present
  // in the parcel.
  EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), written.getR()), STATUS_OK);
  EXPECT_EQ(written.get(), nullptr);
}

// Covers a binder with the matching descriptor, one that already has the other interface's class,
// and no binder at all.
TEST(RefusedClass, FromBinderOfTheRefusedInterfaceIsAlwaysNull) {
  Script script;
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  // Shows that a scripted binder can be made for this descriptor, so the null below comes from
  // fromBinder and not from an empty input.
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
  // Code 1 is onReceiveCameraInfo; its elements are two integers and then the byte array.
  Reply reply = transact(binder, 1, [](AParcel* p) {
    AParcel_writeInt32(p, 1);
    AParcel_writeInt32(p, 2);
    writeBytes(p, {3});
  });
  // The reply parcel is only filled in on success, so the test must stop here before reading it.
  ASSERT_EQ(reply.code, STATUS_OK);
  EXPECT_TRUE(readStatus(reply.parcel.get()).isOk());
  EXPECT_EQ(callback->callCount, 1);
}

// An object keeps returning one binder while somebody holds it and makes a new one after the last
// reference is gone. Each creation marks once, so the count goes from before to before + 1, stays
// there for the repeated call, and reaches before + 2.
TEST(RefusedClass, EveryBinderOfTheOtherInterfaceIsMarkedWhenMade) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  const int before = markedCount;
  ndk::SpAIBinder first = callback->asBinder();
  EXPECT_EQ(markedCount, before + 1);
  EXPECT_EQ(lastMarked, first.get());
  ndk::SpAIBinder again = callback->asBinder();
  EXPECT_EQ(markedCount, before + 1);  // the same binder, not made again
  // Both references have to go: either one would keep the old binder alive, and the next asBinder
  // would return it without marking. The count is checked instead of the address because a new
  // binder may reuse the freed one's address.
  again.set(nullptr);
  first.set(nullptr);
  ndk::SpAIBinder second = callback->asBinder();
  EXPECT_EQ(markedCount, before + 2);
  EXPECT_EQ(lastMarked, second.get());
}

}  // namespace
}  // namespace package_test
