// A program that registers default implementations of both interfaces and exits, so that a test
// can watch the library release them at unload. Usage: unload_helper <fd> <mode>, where every
// destroyed object writes its name and a newline to descriptor <fd>. Modes: "both" registers one
// object per interface; "replace" registers two for ISecureCamera, the first replaced by the
// second; "none" registers nothing.
#include <aidl/vendor/zorva/hardware/securecamera/IInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallbackDefault;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using aidl::vendor::zorva::hardware::securecamera::ISecureCameraDefault;

int reportFd = -1;

void report(const std::string& name) {
  std::string line = name + "\n";
  if (write(reportFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::abort();
  }
}

class ReportingCamera : public ISecureCameraDefault {
 public:
  explicit ReportingCamera(std::string name) : name_(std::move(name)) {}
  ~ReportingCamera() override { report(name_); }

 private:
  std::string name_;
};

class ReportingCallback : public IInfoCallbackDefault {
 public:
  ~ReportingCallback() override { report("IInfoCallback"); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  reportFd = std::atoi(argv[1]);
  const std::string mode = argv[2];
  if (mode == "both") {
    // Registered in the opposite order to the library's own: what counts is the unload order.
    ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<ReportingCamera>("ISecureCamera"));
    IInfoCallback::setDefaultImpl(ndk::SharedRefBase::make<ReportingCallback>());
  } else if (mode == "replace") {
    ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<ReportingCamera>("first"));
    report("replacing");
    ISecureCamera::setDefaultImpl(ndk::SharedRefBase::make<ReportingCamera>("second"));
  } else if (mode != "none") {
    return 2;
  }
  report("main returns");
  return 0;
}
