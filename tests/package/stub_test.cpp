// Stubs and their binders, interface passing (fromBinder, writeToParcel, readFromParcel) and the
// default implementations.
#include <aidl/vendor/zorva/hardware/securecamera/BpInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/BpSecureCamera.h>
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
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
using aidl::vendor::zorva::hardware::securecamera::IInfoCallbackDefault;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCameraDefault;

// A stub does not keep its own binder alive. The object `camera` lives through the whole test, yet
// its binder dies with the last strong reference to it, and the next asBinder() call creates
// another. Code that needs one stable binder identity must therefore hold the returned SpAIBinder.
TEST(StubBinder, TheSameBinderWhileHeldAndANewOneAfterItDied) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  ndk::SpAIBinder first = camera->asBinder();
  ASSERT_NE(first.get(), nullptr);
  EXPECT_EQ(camera->asBinder(), first);
  EXPECT_EQ(AIBinder_getUserData(first.get()) != nullptr, true);

  // The weak reference has to be taken while `first` is still held. It lets the test see the
  // binder die without prolonging its life, which a second strong reference would do.
  ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(first.get()));
  first.set(nullptr);
  EXPECT_EQ(firstWeak.promote().get(), nullptr);

  ndk::SpAIBinder second = camera->asBinder();
  ASSERT_NE(second.get(), nullptr);
  EXPECT_EQ(firstWeak.promote().get(), nullptr);  // a new binder, not the old one revived
  EXPECT_EQ(camera->asBinder(), second);
  // The replacement binder still leads back to the same implementation object, so losing a binder
  // loses no state of the stub.
  EXPECT_EQ(ISecureCamera::fromBinder(second), camera);
}

// Eight threads race to make the first asBinder() call on one stub. Each result stays in its slot,
// so the binder cannot die between two calls; if the slots were dropped, a later thread could
// rightly get a new binder and the comparison would prove nothing.
TEST(StubBinder, ConcurrentFirstCallsAllGetTheOneBinder) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  std::vector<ndk::SpAIBinder> binders(8);
  std::vector<std::thread> threads;
  for (ndk::SpAIBinder& slot : binders) {
    // The vector has its full size before the first thread starts, so the captured references stay
    // valid and each thread writes an element of its own without a lock.
    threads.emplace_back([&] { slot = callback->asBinder(); });
  }
  // The join must come before the comparison, as it is what makes the threads' writes to the slots
  // visible here.
  for (std::thread& thread : threads) thread.join();
  for (const ndk::SpAIBinder& binder : binders) {
    ASSERT_NE(binder.get(), nullptr);
    EXPECT_EQ(binder, binders.front());
  }
}

// asBinder() is never called here, so destruction runs with no binder ever created. The flag is
// declared outside the block because the object holds a pointer to it until the block's end
// destroys the last reference.
TEST(StubBinder, AnObjectThatNeverHadABinderIsDestroyedCleanly) {
  std::atomic<bool> destroyed{false};
  {
    auto camera = ndk::SharedRefBase::make<RecordingCamera>();
    camera->destroyed = &destroyed;
  }
  EXPECT_TRUE(destroyed);
}

// The outputs start with values that cannot be right, so a call that reports success without
// writing them fails. The first hash seed is longer than the 40-character result and the second is
// shorter, which covers both shrinking and growing the string.
TEST(StubBinder, StubsAreLocalAndReportTheirVersionAndHash) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  EXPECT_FALSE(camera->isRemote());
  EXPECT_FALSE(callback->isRemote());
  int32_t version = -7;
  std::string hash = "something longer than the hash that must be replaced entirely, yes";
  EXPECT_TRUE(camera->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(camera->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 1);
  EXPECT_EQ(hash, "2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2");
  // Both outputs are spoiled again, otherwise the callback's checks could pass on what the
  // camera's calls left behind.
  version = -7;
  hash = "x";
  EXPECT_TRUE(callback->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(callback->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 1);
  EXPECT_EQ(hash, "2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2");
}

TEST(StubBinder, DumpAndShellCommandDefaultToDoingNothing) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char* args[] = {"-a"};
  EXPECT_EQ(AIBinder_dump(camera->asBinder().get(), fds[1], args, 1), STATUS_OK);
  EXPECT_EQ(camera->handleShellCommand(0, fds[1], fds[1], args, 1), STATUS_OK);
  // With the write end closed, read() on the empty pipe returns 0 for end of file, which proves
  // that neither call wrote a byte. Were it still open, the read would block forever.
  close(fds[1]);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);
  close(fds[0]);
}

// Overrides dump() with output that depends on its arguments, so a test can tell that both the
// call and the argument list arrived. Each argument is preceded by a space: {"x", "y"} gives
// "dumped x y".
class DumpingCallback : public RecordingCallback {
 public:
  binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
    std::string text = "dumped";
    for (uint32_t i = 0; i < numArgs; ++i) text += std::string(" ") + args[i];
    // A short write counts as a failure too, so STATUS_OK means that the whole text is in the
    // descriptor.
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
               ? STATUS_OK
               : STATUS_UNKNOWN_ERROR;
  }
};

TEST(StubBinder, ADumpReachesTheImplementationThroughItsBinder) {
  auto callback = ndk::SharedRefBase::make<DumpingCallback>();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char* args[] = {"x", "y"};
  EXPECT_EQ(AIBinder_dump(callback->asBinder().get(), fds[1], args, 2), STATUS_OK);
  close(fds[1]);
  // The zeroed buffer and the read of one byte less than its size leave a terminating zero, which
  // EXPECT_STREQ depends on.
  char buffer[64] = {};
  EXPECT_GT(read(fds[0], buffer, sizeof(buffer) - 1), 0);
  close(fds[0]);
  EXPECT_STREQ(buffer, "dumped x y");
}

// A stub whose shell commands write their arguments and answer a status of the test's choice.
template <typename Recording>
class CommandedStub : public Recording {
 public:
  // Returned only once the text has been written completely; a failed or short write yields
  // STATUS_UNKNOWN_ERROR instead. Set it before the command is sent.
  binder_status_t answer = STATUS_OK;
  binder_status_t handleShellCommand(int /*in*/, int out, int /*err*/, const char** argv,
                                     uint32_t argc) override {
    std::string text;
    // The separator is left out before the first argument, so {"get", "state"} becomes "get state"
    // and an empty list becomes an empty text.
    for (uint32_t i = 0; i < argc; ++i) text += std::string(i == 0 ? "" : " ") + argv[i];
    if (write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return STATUS_UNKNOWN_ERROR;
    }
    return answer;
  }
};

// Sends the SHELL_COMMAND transaction to `binder` with `out` as its output descriptor.
binder_status_t shellCommand(const ndk::SpAIBinder& binder, int out,
                             const std::vector<std::string>& args) {
  constexpr transaction_code_t kShellCommand = 0x5f434d44;  // '_CMD'
  ndk::ScopedAParcel request;
  binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
  if (status != STATUS_OK) return status;
  // A system request carries no interface token: it starts at the beginning of the parcel.
  EXPECT_EQ(AParcel_setDataPosition(request.get(), 0), STATUS_OK);
  // The order is input, output, error. Output and error share `out`, so whatever the command
  // prints on either one ends up in the same pipe.
  for (int fd : {0, out, out}) {
    EXPECT_EQ(AParcel_writeParcelFileDescriptor(request.get(), fd), STATUS_OK);
  }
  // The count goes before the strings, since the receiver needs it to know how many to read.
  EXPECT_EQ(AParcel_writeInt32(request.get(), static_cast<int32_t>(args.size())), STATUS_OK);
  for (const std::string& arg : args) writeString(request.get(), arg);
  ndk::ScopedAParcel reply;
  // The reply parcel is dropped unread: the command's own status comes back as the result of the
  // transaction, which is what the callers compare.
  return AIBinder_transact(binder.get(), kShellCommand, request.getR(), reply.getR(), 0);
}

// Collects everything up to end of file. The caller must close the write end of a pipe first, or
// the last read() blocks; a read error ends the loop just as end of file does and returns what was
// gathered so far.
std::string drain(int fd) {
  std::string text;
  char buffer[64];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, buffer + got);
  return text;
}

// The two stubs answer different statuses, so a binder that always reported STATUS_OK, or swapped
// the status for one of its own, would fail the camera case.
TEST(StubBinder, ShellCommandsReachTheImplementationAndNeedOne) {
  auto camera = ndk::SharedRefBase::make<CommandedStub<RecordingCamera>>();
  auto callback = ndk::SharedRefBase::make<CommandedStub<RecordingCallback>>();
  camera->answer = STATUS_BAD_VALUE;
  callback->answer = STATUS_OK;
  struct Case {
    const char* name;
    // The strong reference keeps each stub's binder alive through the loop, since the stub itself
    // would not.
    ndk::SpAIBinder binder;
    binder_status_t answer;
  } cases[] = {{"ISecureCamera", camera->asBinder(), STATUS_BAD_VALUE},
               {"IInfoCallback", callback->asBinder(), STATUS_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(shellCommand(c.binder, fds[1], {"get", "state"}), c.answer);
    // A binder of the same class without user data has no object to run the command.
    ndk::SpAIBinder bare(AIBinder_new(AIBinder_getClass(c.binder.get()), nullptr));
    ASSERT_NE(bare.get(), nullptr);
    // Precondition for the next check: the class matches, and only the missing user data can cause
    // STATUS_DEAD_OBJECT.
    ASSERT_EQ(AIBinder_getUserData(bare.get()), nullptr);
    EXPECT_EQ(shellCommand(bare, fds[1], {"bare"}), STATUS_DEAD_OBJECT);
    close(fds[1]);
    // Both commands were given the same pipe, so finding only the first one's text also shows that
    // the refused command "bare" wrote nothing.
    EXPECT_EQ(drain(fds[0]), "get state");
    close(fds[0]);
  }
}

// fromBinder() has three outcomes. A binder of the interface's class with an object behind it
// yields that very object, one of that class without an object yields a proxy, and a null binder
// or one of another class yields null.
TEST(FromBinder, ResolvesLocalObjectsProxiesAndForeignBinders) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  Script script;
  const ndk::SpAIBinder sameDescriptorOtherClass =
      scriptedBinder(ISecureCamera::descriptor, &script);
  // Only the class is taken from the camera's temporary binder. Classes are never destroyed, so it
  // remains usable after that binder is gone.
  const ndk::SpAIBinder bareCamera(
      AIBinder_new(AIBinder_getClass(camera->asBinder().get()), nullptr));

  EXPECT_EQ(ISecureCamera::fromBinder(camera->asBinder()), camera);
  EXPECT_FALSE(ISecureCamera::fromBinder(camera->asBinder())->isRemote());
  EXPECT_EQ(IInfoCallback::fromBinder(callback->asBinder()), callback);
  EXPECT_EQ(ISecureCamera::fromBinder(ndk::SpAIBinder()), nullptr);
  EXPECT_EQ(IInfoCallback::fromBinder(ndk::SpAIBinder()), nullptr);
  EXPECT_EQ(ISecureCamera::fromBinder(callback->asBinder()), nullptr);
  EXPECT_EQ(IInfoCallback::fromBinder(camera->asBinder()), nullptr);
  // A local binder of another class keeps its class, even with the same descriptor.
  EXPECT_EQ(ISecureCamera::fromBinder(sameDescriptorOtherClass), nullptr);

  // A binder of the class without an object behind it gets a proxy, a new one each time.
  std::shared_ptr<ISecureCamera> proxy = ISecureCamera::fromBinder(bareCamera);
  ASSERT_NE(proxy, nullptr);
  EXPECT_NE(dynamic_cast<BpSecureCamera*>(proxy.get()), nullptr);
  EXPECT_EQ(proxy->asBinder(), bareCamera);
  // `proxy` is still held here, so the second proxy cannot reuse its address and the pointers
  // differ only if the objects do.
  EXPECT_NE(ISecureCamera::fromBinder(bareCamera), proxy);
}

// Each case is checked from both sides: the raw binder that writeToParcel() put into the parcel,
// then the object that readFromParcel() makes of it. The default implementation has no binder, so
// it arrives as null, exactly like a null pointer.
TEST(InterfacePassing, ObjectsTravelAsTheirBinders) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  const ndk::SpAIBinder cameraBinder = camera->asBinder();  // one binder for the whole test
  const ndk::SpAIBinder bare(AIBinder_new(AIBinder_getClass(cameraBinder.get()), nullptr));
  auto proxy = ndk::SharedRefBase::make<BpSecureCamera>(bare);
  struct Case {
    const char* name;
    std::shared_ptr<ISecureCamera> object;
    // Not owned. `cameraBinder` and `bare` hold the strong references that keep these pointers
    // valid during the loop.
    AIBinder* binder;                                                  // what goes into the parcel
    std::function<void(const std::shared_ptr<ISecureCamera>&)> check;  // what comes back
  } cases[] = {
      {"null", nullptr, nullptr,
       [](const std::shared_ptr<ISecureCamera>& read) { EXPECT_EQ(read, nullptr); }},
      {"default implementation", ndk::SharedRefBase::make<ISecureCameraDefault>(), nullptr,
       [](const std::shared_ptr<ISecureCamera>& read) { EXPECT_EQ(read, nullptr); }},
      {"local implementation", camera, cameraBinder.get(),
       [&](const std::shared_ptr<ISecureCamera>& read) { EXPECT_EQ(read, camera); }},
      {"proxy", proxy, bare.get(),
       [&](const std::shared_ptr<ISecureCamera>& read) {
         ASSERT_NE(read, nullptr);
         // The proxy object itself does not travel. The reader builds another proxy around the
         // same binder, so compare binders, not proxies, to tell whether two of them mean the same
         // remote object.
         EXPECT_NE(read, proxy);
         EXPECT_EQ(read->asBinder(), bare);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(ISecureCamera::writeToParcel(parcel.get(), c.object), STATUS_OK);
    // Writing leaves the position at the end of the data, so the parcel is rewound before each of
    // the two reads.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ndk::SpAIBinder written;
    ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), written.getR()), STATUS_OK);
    EXPECT_EQ(written.get(), c.binder);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    // Starts out non-null, so that the null cases pass only if readFromParcel() really stores
    // null.
    std::shared_ptr<ISecureCamera> read = ndk::SharedRefBase::make<ISecureCameraDefault>();
    ASSERT_EQ(ISecureCamera::readFromParcel(parcel.get(), &read), STATUS_OK);
    c.check(read);
  }
}

TEST(InterfacePassing, CallbacksTravelAsTheirBinders) {
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  struct Case {
    const char* name;
    ndk::SpAIBinder binder;
    std::shared_ptr<IInfoCallback> expected;
  } cases[] = {
      {"null", ndk::SpAIBinder(), nullptr},
      {"local callback", callback->asBinder(), callback},
      {"binder of the other interface", camera->asBinder(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeStrongBinder(parcel.get(), c.binder.get()), STATUS_OK);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    std::shared_ptr<IInfoCallback> read = ndk::SharedRefBase::make<IInfoCallbackDefault>();
    // A binder of the wrong interface is not a read error: the status is STATUS_OK and the pointer
    // becomes null. Code that receives a callback therefore has to check the pointer as well as
    // the status.
    EXPECT_EQ(IInfoCallback::readFromParcel(parcel.get(), &read), STATUS_OK);
    EXPECT_EQ(read, c.expected);
  }
  // The loop covered only reading, so this part covers writing. A null and a real callback go into
  // one parcel back to back and must come out as two separate binders in the same order.
  ndk::ScopedAParcel parcel(AParcel_create());
  EXPECT_EQ(IInfoCallback::writeToParcel(parcel.get(), nullptr), STATUS_OK);
  EXPECT_EQ(IInfoCallback::writeToParcel(parcel.get(), callback), STATUS_OK);
  ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
  ndk::SpAIBinder first, second;
  EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), first.getR()), STATUS_OK);
  EXPECT_EQ(AParcel_readStrongBinder(parcel.get(), second.getR()), STATUS_OK);
  EXPECT_EQ(first.get(), nullptr);
  // `cases` still holds the callback's binder, so asBinder() returns that one here and not a new
  // one.
  EXPECT_EQ(second, callback->asBinder());
}

// The destinations start with live objects, so clearing them on failure would show up as well as
// overwriting them.
TEST(InterfacePassing, AFailedReadLeavesTheDestinationAlone) {
  auto previousCamera = ndk::SharedRefBase::make<RecordingCamera>();
  auto previousCallback = ndk::SharedRefBase::make<RecordingCallback>();
  ndk::ScopedAParcel empty(AParcel_create());
  std::shared_ptr<ISecureCamera> camera = previousCamera;
  std::shared_ptr<IInfoCallback> callback = previousCallback;
  EXPECT_NE(ISecureCamera::readFromParcel(empty.get(), &camera), STATUS_OK);
  EXPECT_NE(IInfoCallback::readFromParcel(empty.get(), &callback), STATUS_OK);
  EXPECT_EQ(camera, previousCamera);
  EXPECT_EQ(callback, previousCallback);

  ndk::ScopedAParcel notABinder(AParcel_create());
  AParcel_writeInt32(notABinder.get(), 12);
  AParcel_writeInt32(notABinder.get(), 0);
  // Without rewinding, the read would fail merely for being at the end, as with the empty parcel.
  // From the start it meets eight bytes of plain integers that do not form a binder.
  ASSERT_EQ(AParcel_setDataPosition(notABinder.get(), 0), STATUS_OK);
  EXPECT_NE(ISecureCamera::readFromParcel(notABinder.get(), &camera), STATUS_OK);
  EXPECT_EQ(camera, previousCamera);
}

TEST(DefaultImplementation, KnowsNoOperationAndTouchesNoArgument) {
  auto camera = ndk::SharedRefBase::make<ISecureCameraDefault>();
  int32_t result = 3;
  std::vector<uint8_t> data = {1, 2};
  // Checks both levels of the status: the exception code says that the transaction failed, and the
  // status code inside it says why. It is the same answer a caller gets from a binder that does
  // not know the transaction code.
  auto unknown = [](const ndk::ScopedAStatus& status) {
    EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
    EXPECT_EQ(status.getStatus(), STATUS_UNKNOWN_TRANSACTION);
  };
  unknown(camera->InitCameraHal(&result));
  unknown(camera->StartCamera(1, data, std::nullopt, &result));
  unknown(camera->InitCameraTa(1, data, nullptr, &result));
  unknown(camera->EndCamera(&result));
  unknown(camera->SendData(1, data, &result));
  unknown(camera->GetData(1, &data, &result));
  EXPECT_EQ(result, 3);
  // GetData() received `data` as an output, so this also rules out a default that clears or
  // resizes it.
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2}));

  auto callback = ndk::SharedRefBase::make<IInfoCallbackDefault>();
  unknown(callback->onReceiveCameraInfo(1, 2, data));

  // The checks use only the base class that both interfaces share. The raw pointers stay valid
  // because `camera` and `callback` own the objects beyond the loop.
  for (ndk::ICInterface* object :
       std::initializer_list<ndk::ICInterface*>{camera.get(), callback.get()}) {
    EXPECT_EQ(object->asBinder().get(), nullptr);
    EXPECT_FALSE(object->isRemote());
    EXPECT_EQ(object->dump(1, nullptr, 0), STATUS_OK);
    EXPECT_EQ(object->handleShellCommand(0, 1, 2, nullptr, 0), STATUS_OK);
  }
}

// Version 0 sets a default implementation apart from the stubs, which report 1. The calls succeed,
// unlike the interface's own operations on the same object, so success alone does not tell a
// caller that a real implementation is there.
TEST(DefaultImplementation, ReportsVersionZeroAndAnEmptyHash) {
  auto camera = ndk::SharedRefBase::make<ISecureCameraDefault>();
  auto callback = ndk::SharedRefBase::make<IInfoCallbackDefault>();
  int32_t version = 9;
  std::string hash = "old";
  EXPECT_TRUE(camera->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(camera->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 0);
  EXPECT_EQ(hash, "");
  version = 9;
  hash = "old";
  EXPECT_TRUE(callback->getInterfaceVersion(&version).isOk());
  EXPECT_TRUE(callback->getInterfaceHash(&hash).isOk());
  EXPECT_EQ(version, 0);
  EXPECT_EQ(hash, "");
}

}  // namespace
}  // namespace package_test
