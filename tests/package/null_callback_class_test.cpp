// A platform that refuses to define the class of IInfoCallback while the library loads.
#define SC_REFUSED_DESCRIPTOR "vendor.zorva.hardware.securecamera.IInfoCallback"
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <gtest/gtest.h>
#include "class_shim.h"

#include "package_test_support.h"
#include "recording_impls.h"
#include "scripted_binder.h"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::BpSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

// IInfoCallback is defined first, so index 0 holds the refused class and index 1 the accepted one.
// A refused definition still counts, which is why definedCount is 2.
TEST(RefusedCallbackClass, LoadingDefinedBothAndSetCallbacksOnlyOnTheAcceptedOne) {
  // Stops the test here on a wrong count, since the lines below index the recorded entries.
  ASSERT_EQ(definedCount, 2);
  EXPECT_STREQ(definedDescriptors[0], IInfoCallback::descriptor);
  EXPECT_STREQ(definedDescriptors[1], ISecureCamera::descriptor);
  EXPECT_EQ(definedClasses[0], nullptr);
  ASSERT_NE(definedClasses[1], nullptr);
  // One call each, on the accepted class, shows that the null class was never passed to the dump
  // or shell setters.
  ASSERT_EQ(dumpSetCount, 1);
  ASSERT_EQ(shellSetCount, 1);
  EXPECT_EQ(dumpSetOn[0], definedClasses[1]);
  EXPECT_EQ(shellSetOn[0], definedClasses[1]);
}

// Without a class neither direction works: a stub cannot make a binder, and a binder with the
// right descriptor cannot be associated with the interface.
TEST(RefusedCallbackClass, CallbacksGetNoBinderAndNoBinderBecomesACallback) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  EXPECT_EQ(callback->asBinder().get(), nullptr);
  Script script;
  EXPECT_EQ(IInfoCallback::fromBinder(scriptedBinder(IInfoCallback::descriptor, &script)), nullptr);
  EXPECT_EQ(IInfoCallback::fromBinder(ndk::SpAIBinder()), nullptr);
}

TEST(RefusedCallbackClass, TheServiceInterfaceIsWholeAndReceivesAnEmptyCallback) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  // The count covers the whole process, so it is compared with a snapshot instead of a fixed
  // number.
  const int marked = markedCount;
  ndk::SpAIBinder binder = camera->asBinder();
  ASSERT_NE(binder.get(), nullptr);
  EXPECT_EQ(markedCount, marked + 1);
  EXPECT_EQ(lastMarked, binder.get());
  EXPECT_EQ(AIBinder_getClass(binder.get()), definedClasses[1]);
  // The binder belongs to an object of this process, so fromBinder gives back that same object and
  // not a proxy around it.
  EXPECT_EQ(ISecureCamera::fromBinder(binder), camera);

  // The callback has no binder to travel as, so the service is handed an empty one.
  auto proxy = ndk::SharedRefBase::make<BpSecureCamera>(binder);
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  int32_t result = 0;
  // The proxy wraps the camera's own binder, so the call runs through the stub in this process. A
  // missing callback binder does not make the call fail.
  EXPECT_TRUE(proxy->InitCameraTa(4, {1}, callback, &result).isOk());
  EXPECT_EQ(result, 42);
  ASSERT_EQ(camera->calls().size(), 1u);
  EXPECT_EQ(camera->calls()[0].callback, nullptr);
  // The callback object itself was never invoked; it was only dropped on the way.
  EXPECT_EQ(callback->callCount, 0);
}

}  // namespace
}  // namespace package_test
