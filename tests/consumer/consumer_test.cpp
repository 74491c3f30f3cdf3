// An outside project built against the installed package, then run against the installed
// service: once with find_package(securecamera CONFIG), once with pkg-config.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_processes.h"

namespace {

using securecamera_test::runProgram;
using securecamera_test::RunResult;
using securecamera_test::ServiceProcess;

// Flags for programs compiled by these tests, so that they match the sanitizer setting of the
// installed libraries. A setting of "address" gives "-fsanitize=address -fno-omit-frame-pointer";
// with no setting there are no flags.
std::string sanitizerFlags() {
  std::string sanitize = SC_SANITIZE;
  return sanitize.empty() ? "" : "-fsanitize=" + sanitize + " -fno-omit-frame-pointer";
}

// Installs the build once for the whole suite; the tests share that prefix and put their own build
// results beside it under root_.
class ConsumerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // root_ has to be set first, because prefix() dereferences it for the install command below.
    root_ = new std::string(securecamera_test::serviceDirectory() + "/consumer");
    std::filesystem::create_directories(*root_);
    installed_ = new RunResult(
        runProgram({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix()}));
  }
  static void TearDownTestSuite() {
    delete installed_;
    delete root_;
  }
  static std::string prefix() { return *root_ + "/prefix"; }

  void SetUp() override {
    // The result of the shared install is checked before each test, so after a failed install
    // every test stops here with the installer's output instead of failing later for an unclear
    // reason.
    ASSERT_EQ(installed_->exitCode, 0) << installed_->out << installed_->err;
  }

  // Runs the consumer program against the installed service program.
  void runAgainstInstalledService(const std::string& program) {
    // A fresh instance name keeps this service apart from others running at the same time, and the
    // path selects the installed program rather than the one in the build tree.
    ServiceProcess service(securecamera_test::uniqueInstance("consumer"), {"--rate", "200"},
                           prefix() + "/bin/securecamera-service");
    ASSERT_TRUE(service.ready()) << service.process().err();
    RunResult r = runProgram({program, service.instance()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The consumer prints this line only after its last step succeeded. It contains the interface
    // version and hash, so a change to either has to be made here as well.
    EXPECT_NE(r.out.find("consumer: ok (version 1, 2cabbad1f7b4fa96f9fd701a9135d328e2c9dab2)"),
              std::string::npos)
        << r.out << r.err;
  }

  // Owned by the suite: created in SetUpTestSuite, freed in TearDownTestSuite and null outside
  // that span.
  static std::string* root_;
  static RunResult* installed_;
};

std::string* ConsumerTest::root_ = nullptr;
RunResult* ConsumerTest::installed_ = nullptr;

TEST_F(ConsumerTest, InstallsTheDeviceLayout) {
  for (const char* file :
       {"include/android/binder_ibinder.h", "include/android/binder_parcel.h",
        "include/android/binder_interface_utils.h",
        "include/aidl/android/hardware/common/NativeHandle.h",
        "include/aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h",
        "include/aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h",
        "include/securecamera/protocol.h", "lib/libbinder_ndk.so",
        "lib/android.hardware.common-V2-ndk.so", "lib/vendor.zorva.hardware.securecamera-V1-ndk.so",
        "lib/cmake/securecamera/securecameraConfig.cmake",
        "lib/cmake/securecamera/securecameraConfigVersion.cmake", "lib/pkgconfig/binder_ndk.pc",
        "lib/pkgconfig/android.hardware.common-V2-ndk.pc",
        "lib/pkgconfig/vendor.zorva.hardware.securecamera-V1-ndk.pc",
        "etc/vintf/manifest/securecamera-service.xml", "bin/securecamera-service",
        "bin/securecamera-cli"}) {
    // A missing file does not end the loop, so one run reports all that are absent.
    EXPECT_TRUE(std::filesystem::exists(prefix() + "/" + file)) << file;
  }
  // Nothing private leaks into the device tree.
  EXPECT_FALSE(std::filesystem::exists(prefix() + "/include/binder_internal.h"));
  EXPECT_FALSE(std::filesystem::exists(prefix() + "/lib/libbinder_ndk_static.a"));
}

TEST_F(ConsumerTest, FindPackageProjectBuildsAndCallsTheService) {
  const std::string build = *root_ + "/cmake-build";
  std::string flags = sanitizerFlags();
  // The prefix path is what lets find_package find the installed package. The sanitizer flags go
  // to both compiling and linking, since the link step has to bring in the sanitizer's runtime.
  RunResult configure =
      runProgram({CMAKE_COMMAND, "-S", CONSUMER_SOURCE_DIR, "-B", build,
                  "-DCMAKE_PREFIX_PATH=" + prefix(), "-DCMAKE_CXX_COMPILER=" CXX_COMPILER,
                  "-DCMAKE_CXX_FLAGS=" + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + flags});
  ASSERT_EQ(configure.exitCode, 0) << configure.out << configure.err;
  RunResult compile = runProgram({CMAKE_COMMAND, "--build", build});
  ASSERT_EQ(compile.exitCode, 0) << compile.out << compile.err;
  runAgainstInstalledService(build + "/camera_consumer");
}

TEST_F(ConsumerTest, PkgConfigBuildsTheSameProgram) {
  if (access("/usr/bin/pkg-config", X_OK) != 0)
    GTEST_SKIP() << "pkg-config is not installed (Debian package pkg-config)";
  // PKG_CONFIG_PATH makes pkg-config look in the install's own directory before its default ones.
  RunResult pc = runProgram(
      {"/usr/bin/pkg-config", "--cflags", "--libs", "vendor.zorva.hardware.securecamera-V1-ndk"},
      {"PKG_CONFIG_PATH=" + prefix() + "/lib/pkgconfig"});
  ASSERT_EQ(pc.exitCode, 0) << pc.err;
  EXPECT_NE(pc.out.find("-lbinder_ndk"), std::string::npos) << pc.out;
  EXPECT_NE(pc.out.find("android.hardware.common-V2-ndk"), std::string::npos) << pc.out;
  // The files locate the prefix from where they lie.
  EXPECT_NE(pc.out.find("-I" + prefix() + "/lib/pkgconfig/../../include"), std::string::npos)
      << pc.out;

  const std::string program = *root_ + "/pkgconfig_consumer";
  // The pkg-config output comes after the source file because linkers may resolve libraries in
  // order, and a library named before the code that needs it can be dropped.
  std::string command = std::string(CXX_COMPILER) + " -std=c++17 " + sanitizerFlags() + " " +
                        CONSUMER_SOURCE_DIR "/main.cpp -o " + program + " " + pc.out;
  while (!command.empty() && command.back() == '\n') command.pop_back();
  // A shell runs the command because the flags are one string that has to be split into words,
  // whereas runProgram takes its arguments already separated.
  RunResult compile = runProgram({"/bin/sh", "-c", command});
  ASSERT_EQ(compile.exitCode, 0) << command << "\n" << compile.out << compile.err;
  runAgainstInstalledService(program);
}

// A service written with the NDK functions of the later API levels, as a device's would be,
// builds against the installed headers and library alone and passes the cross-process suite of
// those functions (its socket instances; the driver's run in the VM against the build's own).
TEST_F(ConsumerTest, NdkProbeServiceBuildsAgainstTheInstallAndPassesItsSuite) {
  if (access("/usr/bin/pkg-config", X_OK) != 0) GTEST_SKIP() << "pkg-config is not installed";
  RunResult pc = runProgram({"/usr/bin/pkg-config", "--cflags", "--libs", "binder_ndk"},
                            {"PKG_CONFIG_PATH=" + prefix() + "/lib/pkgconfig"});
  ASSERT_EQ(pc.exitCode, 0) << pc.err;
  // The newline at the end of the output must go before more text is appended: left in, it would
  // end the shell command early and make the rpath option a command of its own.
  std::string libs = pc.out;
  while (!libs.empty() && libs.back() == '\n') libs.pop_back();
  const std::string program = *root_ + "/ndk_probe_service";
  // Any compiler warning fails the build here. The rpath lets the finished program find the
  // installed shared library at run time without a library path in its environment.
  const std::string command = std::string(CXX_COMPILER) + " -std=c++17 -Wall -Werror " +
                              sanitizerFlags() + " " +
                              NDK_PROBE_SOURCE_DIR "/probe_service.cpp -o " + program + " " + libs +
                              " -Wl,-rpath," + prefix() + "/lib";
  RunResult compile = runProgram({"/bin/sh", "-c", command});
  ASSERT_EQ(compile.exitCode, 0) << command << "\n" << compile.out << compile.err;
  // The suite learns from the environment which service program to start, so the same tests run
  // against the one just built.
  RunResult suite =
      runProgram({NDK_SUITE, "--gtest_filter=*Sockets*"}, {"NDK_PROBE_SERVICE=" + program});
  EXPECT_EQ(suite.exitCode, 0) << suite.out << suite.err;
  EXPECT_NE(suite.out.find("[  PASSED  ]"), std::string::npos) << suite.out;
}

}  // namespace
