// Identity of the package after load: descriptors, hash, version, empty registries, the binder
// classes, and the release of registered default implementations when the library unloads.
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recording_impls.h"

namespace package_test {
namespace {

using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;

// The strings and numbers are written out here instead of being taken from the headers, so a
// change to any of them fails even if both sides of the package change together.
TEST(Identity, DescriptorsHashAndVersion) {
  EXPECT_STREQ(ISecureCamera::descriptor, "vendor.zorva.hardware.securecamera.ISecureCamera");
  EXPECT_STREQ(IInfoCallback::descriptor, "vendor.zorva.hardware.securecamera.IInfoCallback");
  for (const std::string* hash : {&ISecureCamera::hash, &IInfoCallback::hash}) {
    EXPECT_EQ(*hash, "2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2");
    EXPECT_EQ(hash->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Checked at compile time, so a changed version or transaction code stops the build instead of
  // failing a run.
  static_assert(ISecureCamera::version == 1 && IInfoCallback::version == 1);
  static_assert(ISecureCamera::TRANSACTION_InitCameraHal == 1 &&
                ISecureCamera::TRANSACTION_GetData == 6 &&
                ISecureCamera::TRANSACTION_getInterfaceVersion == 0xFFFFFF &&
                ISecureCamera::TRANSACTION_getInterfaceHash == 0xFFFFFE &&
                IInfoCallback::TRANSACTION_onReceiveCameraInfo == 1);
}

// Holds only while nothing in this process has registered a default. setDefaultImpl refuses a null
// pointer, so a test that registered one here could not restore the empty state.
TEST(Identity, RegistriesAreEmptyAfterLoad) {
  EXPECT_EQ(ISecureCamera::getDefaultImpl(), nullptr);
  EXPECT_EQ(IInfoCallback::getDefaultImpl(), nullptr);
}

TEST(Identity, BothClassesAreDefinedWithTheirDescriptors) {
  auto camera = ndk::SharedRefBase::make<RecordingCamera>();
  auto callback = ndk::SharedRefBase::make<RecordingCallback>();
  // The temporary binder is released at the end of the statement. Only the class pointer is kept,
  // and the class does not belong to any single binder.
  const AIBinder_Class* cameraClass = AIBinder_getClass(camera->asBinder().get());
  const AIBinder_Class* callbackClass = AIBinder_getClass(callback->asBinder().get());
  ASSERT_NE(cameraClass, nullptr);
  ASSERT_NE(callbackClass, nullptr);
  EXPECT_NE(cameraClass, callbackClass);
  EXPECT_STREQ(AIBinder_Class_getDescriptor(cameraClass), ISecureCamera::descriptor);
  EXPECT_STREQ(AIBinder_Class_getDescriptor(callbackClass), IInfoCallback::descriptor);
  // Every binder of an interface has the one class defined at load.
  auto another = ndk::SharedRefBase::make<RecordingCamera>();
  EXPECT_EQ(AIBinder_getClass(another->asBinder().get()), cameraClass);
}

// Runs the unload helper in `mode` and returns what it reported, line by line.
std::vector<std::string> runUnloadHelper(const char* mode) {
  int fds[2];
  // Both ends close on exec, so the helper inherits only the duplicate made below, whose number it
  // gets as its first argument.
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int out = dup(fds[1]);  // without close-on-exec
    std::string fd = std::to_string(out);
    execl(UNLOAD_HELPER_PATH, UNLOAD_HELPER_PATH, fd.c_str(), mode, static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, and 127 fails the exit status check in the parent.
    _exit(127);
  }
  // The parent has to drop its own write end before reading; otherwise the pipe never reports end
  // of file and the loop below hangs.
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  // Drains the pipe before waiting for the child, so a helper that fills the pipe cannot block
  // while the parent blocks in waitpid.
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at each newline and drops it: "a\nb\n" gives "a" and "b". Text after the last newline
  // is not returned.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// In "both" the two releases come after "main returns", so they happen during unloading. In
// "replace" the first object goes as soon as it is replaced, and only the second lasts past main.
TEST(Unload, RegisteredDefaultsAreReleasedInReverseOrderOfTheLibrarysRegistration) {
  struct Case {
    const char* mode;
    std::vector<std::string> reported;
  } cases[] = {
      {"both", {"main returns", "ISecureCamera", "IInfoCallback"}},
      {"replace", {"replacing", "first", "main returns", "second"}},
      {"none", {"main returns"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(runUnloadHelper(c.mode), c.reported);
  }
}

}  // namespace
}  // namespace package_test
