// The service program as a real process: registration, several client processes at once, a
// client killed while its session is open, and stopping on SIGTERM and SIGINT.
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <securecamera/protocol.h>

#include "camera_status_record.h"
#include "frame_memory.h"
#include "little_endian.h"
#include "process_counts.h"
#include "shared_frame.h"
#include "test_pattern.h"
#include "test_processes.h"
#include "transport_param.h"

namespace securecamera {
namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using securecamera_test::ChildProcess;
using securecamera_test::eventually;
using securecamera_test::ServiceProcess;

std::string nameOf(const std::string& instance) {
  return std::string(ISecureCamera::descriptor) + "/" + instance;
}

// The camera registered as `name`, or null.
std::shared_ptr<ISecureCamera> cameraNamed(const std::string& name) {
  return ISecureCamera::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(name.c_str())));
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<ServiceProcess>(securecamera_test::uniqueInstance("proc"),
                                                std::vector<std::string>{"--rate", "200"});
    ASSERT_TRUE(service_->ready()) << service_->process().err();
    camera_ = ISecureCamera::fromBinder(
        ndk::SpAIBinder(AServiceManager_checkService(nameOf(service_->instance()).c_str())));
    ASSERT_NE(camera_, nullptr);
    ASSERT_TRUE(camera_->isRemote());
  }

  int32_t call(ndk::ScopedAStatus (ISecureCamera::*op)(int32_t*)) {
    int32_t r = 99;
    EXPECT_TRUE(((*camera_).*op)(&r).isOk());
    return r;
  }
  CameraStatusRecord status() {
    std::vector<uint8_t> bytes(CameraStatusRecord::kBytes);
    int32_t r = 99;
    EXPECT_TRUE(camera_->GetData(static_cast<int32_t>(GetCommand::kGetStatus), &bytes, &r).isOk());
    EXPECT_EQ(r, 0);
    return CameraStatusRecord::decode(bytes).value_or(CameraStatusRecord{});
  }
  std::string dump() {
    int fd = memfd_create("dump", MFD_CLOEXEC);
    EXPECT_EQ(camera_->dump(fd, nullptr, 0), STATUS_OK);
    std::string text(8192, '\0');
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }
  std::unique_ptr<ChildProcess> client() {
    auto c = std::make_unique<ChildProcess>(
        std::vector<std::string>{SESSION_CLIENT_BINARY, service_->instance()});
    EXPECT_TRUE(c->waitForLine("session open result 0")) << c->out() << c->err();
    return c;
  }
  // The service's descriptors and threads, read from /proc.
  binder_test::ProcessStats serviceStats() const {
    return binder_test::readProcessStats(service_->process().pid());
  }
  // Waits (bounded) until the service holds `before` descriptors again; says how many it holds.
  ::testing::AssertionResult descriptorsBackTo(int before) const {
    if (eventually([&] { return serviceStats().descriptors == before; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << binder_test::describe(serviceStats()) << "; " << before << " descriptors before";
  }

  std::unique_ptr<ServiceProcess> service_;
  std::shared_ptr<ISecureCamera> camera_;
};

TEST_F(ServiceProcessTest, AKilledClientsSessionEndsAndNothingOfItStays) {
  ASSERT_EQ(call(&ISecureCamera::InitCameraHal), 0);
  std::unique_ptr<ChildProcess> dying = client();
  ASSERT_EQ(status().sessions, 1u);
  int32_t r = 99;
  ASSERT_TRUE(camera_->StartCamera(0, {}, std::nullopt, &r).isOk());
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(dying->waitForLine("frame")) << "the client's callback heard of a frame";

  dying->signal(SIGKILL);
  dying->wait();
  EXPECT_TRUE(eventually([&] {
    CameraStatusRecord s = status();
    return s.sessions == 0 && s.sessionsEnding == 0;
  })) << dump();
  std::string text = dump();
  EXPECT_NE(text.find("1 ended by client death"), std::string::npos) << text;
  // The camera itself goes on streaming for the others.
  EXPECT_EQ(status().state, CameraState::kStreaming);
}

// A client without a thread pool cannot take a report outside its own calls, so each session it
// opens and closes again leaves the session's thread waiting for it: that costs the service one
// thread for the client, however often it repeats, and the others are still served.
TEST_F(ServiceProcessTest, AClientWithoutAPoolCostsOneReportingThreadHoweverOftenItCycles) {
  ASSERT_EQ(call(&ISecureCamera::InitCameraHal), 0);
  int32_t r = 99;
  ASSERT_TRUE(camera_->StartCamera(1000, {}, std::nullopt, &r).isOk());
  const int before = serviceStats().threads;
  ChildProcess cycling({SESSION_CLIENT_BINARY, service_->instance(), "cycle", "30"});
  ASSERT_TRUE(cycling.waitForLine("cycles")) << cycling.out() << cycling.err();
  EXPECT_NE(cycling.out().find("cycles "), std::string::npos);
  // Its session threads (control, a channel) and one reporting thread; without the bound, one
  // reporting thread per cycle.
  EXPECT_LE(serviceStats().threads, before + 4) << before << " threads before";
  std::unique_ptr<ChildProcess> other = client();
  EXPECT_TRUE(other->waitForLine("frame")) << other->out();
  // Once the cycling client is gone, so is its thread.
  cycling.signal(SIGKILL);
  cycling.wait();
  EXPECT_TRUE(eventually([&] { return status().sessionsEnding == 0; })) << dump();
}

TEST_F(ServiceProcessTest, DyingClientsLeaveNoDescriptorBehind) {
  ASSERT_EQ(call(&ISecureCamera::InitCameraHal), 0);
  int32_t r = 99;
  ASSERT_TRUE(camera_->StartCamera(0, {}, std::nullopt, &r).isOk());
  const int before = serviceStats().descriptors;
  ASSERT_GT(before, 0);
  for (int round = 0; round < 5; ++round) {
    std::unique_ptr<ChildProcess> c = client();
    ASSERT_TRUE(c->waitForLine("frame")) << c->out();
    c->signal(SIGKILL);
    c->wait();
    ASSERT_TRUE(eventually([&] {
      CameraStatusRecord s = status();
      return s.sessions == 0 && s.sessionsEnding == 0;
    }));
  }
  EXPECT_TRUE(descriptorsBackTo(before));
  EXPECT_NE(dump().find("5 ended by client death"), std::string::npos) << dump();
}

TEST_F(ServiceProcessTest, RefusedHandlesLeaveNoDescriptorInTheService) {
  ASSERT_EQ(call(&ISecureCamera::InitCameraHal), 0);
  const int before = serviceStats().descriptors;
  const FrameFormat format{16, 16};
  auto unsealed = [&] {
    int fd = memfd_create("unsealed", MFD_CLOEXEC);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(sharedBufferBytes(format))), 0);
    return fd;
  };
  auto pipeEnd = [] {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    close(p[1]);
    return p[0];
  };
  auto tooSmall = [&] { return dup(FrameMemory::create(sharedBufferBytes(format) - 1).fd()); };
  for (int round = 0; round < 3; ++round) {
    for (int fd : {unsealed(), pipeEnd(), tooSmall()}) {
      std::optional<NativeHandle> handle;
      handle.emplace();
      handle->fds.emplace_back(fd);
      handle->ints = {16, 16};
      int32_t r = 99;
      ASSERT_TRUE(camera_->StartCamera(0, {}, handle, &r).isOk());
      EXPECT_EQ(r, toInt(CameraResult::kBadHandle));
    }
  }
  EXPECT_EQ(status().state, CameraState::kReady);
  EXPECT_TRUE(descriptorsBackTo(before));
  // A good one is mapped and written: this process sees the frames in its own mapping.
  FrameMemory memory = FrameMemory::create(sharedBufferBytes(format));
  std::optional<NativeHandle> good;
  good.emplace();
  good->fds.emplace_back(dup(memory.fd()));
  good->ints = {16, 16};
  int32_t r = 99;
  ASSERT_TRUE(camera_->StartCamera(0, {}, good, &r).isOk());
  ASSERT_EQ(r, 0);
  good.reset();
  std::optional<SharedFrame> f;
  ASSERT_TRUE(eventually([&] {
    f = readSharedFrame(memory.data(), memory.size());
    return f.has_value() && f->frame >= 3;
  }));
  EXPECT_TRUE(matchesPattern(format, f->frame, f->pixels.data(), f->pixels.size()));
  EXPECT_EQ(f->checksum, patternChecksum(format, f->frame));
}

TEST_F(ServiceProcessTest, SeveralClientsHoldSessionsAtOnce) {
  ASSERT_EQ(call(&ISecureCamera::InitCameraHal), 0);
  int32_t r = 99;
  ASSERT_TRUE(camera_->StartCamera(0, {}, std::nullopt, &r).isOk());
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(client());
  for (auto& c : clients) EXPECT_TRUE(c->waitForLine("frame")) << c->out();
  EXPECT_EQ(status().sessions, 3u);

  clients[1]->signal(SIGKILL);
  clients[1]->wait();
  EXPECT_TRUE(eventually([&] { return status().sessions == 2; }));
  // The other two are still linked: ending the camera ends them too.
  EXPECT_EQ(call(&ISecureCamera::EndCamera), 0);
  EXPECT_TRUE(eventually([&] {
    CameraStatusRecord s = status();
    return s.sessions == 0 && s.sessionsEnding == 0;
  }));
}

TEST_F(ServiceProcessTest, TheLargestFrameCrossesInOneGetData) {
  ASSERT_EQ(call(&ISecureCamera::InitCameraHal), 0);
  std::vector<uint8_t> size;
  appendU32(&size, 4096);
  appendU32(&size, 244);
  int32_t r = 99;
  ASSERT_TRUE(camera_->StartCamera(0, size, std::nullopt, &r).isOk());
  ASSERT_EQ(r, 0);
  ASSERT_TRUE(eventually([&] { return status().framesProduced >= 1; }));
  std::vector<uint8_t> frame(1000000);
  ASSERT_TRUE(camera_->GetData(static_cast<int32_t>(GetCommand::kGetFrame), &frame, &r).isOk());
  ASSERT_EQ(r, 0);
  const FrameFormat format{4096, 244};
  ASSERT_EQ(frame.size(), sharedBufferBytes(format));
  std::optional<SharedFrame> f = readSharedFrame(frame.data(), frame.size());
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(matchesPattern(format, f->frame, f->pixels.data(), f->pixels.size()));
  EXPECT_EQ(call(&ISecureCamera::EndCamera), 0);
}

TEST_F(ServiceProcessTest, TheSessionLimitRefusesOneMoreClient) {
  ASSERT_EQ(call(&ISecureCamera::InitCameraHal), 0);
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (uint32_t i = 0; i < kMaxSessions; ++i) clients.push_back(client());
  EXPECT_EQ(status().sessions, kMaxSessions);
  ChildProcess refused({SESSION_CLIENT_BINARY, service_->instance()});
  EXPECT_EQ(ChildProcess::exitCode(refused.wait()), 3);
  EXPECT_NE(refused.out().find("result " + std::to_string(toInt(CameraResult::kTooManySessions))),
            std::string::npos)
      << refused.out();
  // One leaves; the next one gets in.
  clients.back()->signal(SIGKILL);
  clients.back()->wait();
  ASSERT_TRUE(eventually([&] { return status().sessions == kMaxSessions - 1; }));
  std::unique_ptr<ChildProcess> next = client();
  EXPECT_EQ(status().sessions, kMaxSessions);
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(StopSignalTest, StopsCleanlyAndWithdrawsItsName) {
  ServiceProcess service(securecamera_test::uniqueInstance("stop"), {"--rate", "500"});
  ASSERT_TRUE(service.ready()) << service.process().err();
  const std::string name = nameOf(service.instance());
  {
    // Leave it streaming with a session, so the stop has work to do.
    std::shared_ptr<ISecureCamera> camera = cameraNamed(name);
    ASSERT_NE(camera, nullptr);
    int32_t r = 99;
    ASSERT_TRUE(camera->InitCameraHal(&r).isOk());
    ASSERT_TRUE(camera->StartCamera(0, {}, std::nullopt, &r).isOk());
    ChildProcess holder({SESSION_CLIENT_BINARY, service.instance()});
    ASSERT_TRUE(holder.waitForLine("frame")) << holder.out() << holder.err();
    EXPECT_EQ(service.stop(GetParam()), 0) << service.process().err();
  }
  EXPECT_NE(service.process().out().find("stopping"), std::string::npos);
  ndk::SpAIBinder gone(AServiceManager_checkService(name.c_str()));
  EXPECT_EQ(gone.get(), nullptr) << "the name is withdrawn";
}

// --lazy: the service ends by itself (status 0, its name withdrawn) once its last client is gone
// and the grace period passed. The platform's lazy services are tested in the cross-process
// suites; this is the program's use of them.
TEST(ServiceLazyTest, ExitsOnceItsLastClientIsGone) {
  if (binder_test::processTransport() == binder_test::Transport::kDriver) {
    GTEST_SKIP() << "over the driver a lazy service's clients are not yet followed: it stays";
  }
  setenv("BINDER_LAZY_GRACE_MS", "1000", 1);
  ServiceProcess service(securecamera_test::uniqueInstance("lazy"), {"--lazy"});
  ASSERT_TRUE(service.ready()) << service.process().err();
  const std::string name = nameOf(service.instance());
  {
    std::shared_ptr<ISecureCamera> camera = cameraNamed(name);
    ASSERT_NE(camera, nullptr);
    int32_t r = 99;
    EXPECT_TRUE(camera->InitCameraHal(&r).isOk());
  }
  EXPECT_TRUE(eventually([&] { return !AServiceManager_isDeclared(name.c_str()); }));
  EXPECT_EQ(service.stop(0), 0) << service.process().err();
}

// A client stuck in its callback keeps the service from waiting for its session's thread: the
// service leaves without it, and still takes its socket file away (on the socket transport).
TEST(ServiceStopTest, AClientStuckInItsCallbackDoesNotLeaveTheSocketFileBehind) {
  ServiceProcess service(securecamera_test::uniqueInstance("stuck"), {"--rate", "500"});
  ASSERT_TRUE(service.ready()) << service.process().err();
  const std::string name = nameOf(service.instance());
  // Over sockets the name is a file in the service directory; over the driver it lives in the
  // service manager only.
  auto socketFiles = [&] {
    if (binder_test::processTransport() == binder_test::Transport::kDriver) {
      ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
      return found.get() != nullptr ? 1 : 0;
    }
    int n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(securecamera_test::serviceDirectory())) {
      if (entry.path().filename().string().find(service.instance()) != std::string::npos) ++n;
    }
    return n;
  };
  ASSERT_EQ(socketFiles(), 1);
  {
    std::shared_ptr<ISecureCamera> camera =
        ISecureCamera::fromBinder(ndk::SpAIBinder(AServiceManager_checkService(name.c_str())));
    ASSERT_NE(camera, nullptr);
    int32_t r = 99;
    ASSERT_TRUE(camera->InitCameraHal(&r).isOk());
    ASSERT_TRUE(camera->StartCamera(0, {}, std::nullopt, &r).isOk());
  }
  ChildProcess stuck({SESSION_CLIENT_BINARY, service.instance(), "stuck"});
  ASSERT_TRUE(stuck.waitForLine("frame")) << stuck.out() << stuck.err();
  EXPECT_EQ(service.stop(SIGTERM), 0) << service.process().err();
  EXPECT_NE(service.process().err().find("stuck in its callback"), std::string::npos)
      << service.process().err();
  if (binder_test::processTransport() == binder_test::Transport::kDriver) {
    // The service manager hears of the death on its own thread.
    EXPECT_TRUE(binder_test::eventually([&] { return socketFiles() == 0; }));
  } else {
    EXPECT_EQ(socketFiles(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& p) {
                           return std::string(p.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(ServiceProgramTest, RefusesBadOptionsWithUsage) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* text;
  } cases[] = {
      {{"--help"}, 0, "usage: securecamera-service"},
      {{"--rate", "0"}, 2, "--rate must be 1..1000"},
      {{"--threads", "x"}, 2, "--threads must be 1..64"},
      {{"--instance", "../escape"}, 2, "bad instance name"},
      {{"--instance"}, 2, "needs a value"},
      {{"--bogus"}, 2, "unknown argument"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {SECURECAMERA_SERVICE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    securecamera_test::RunResult r = securecamera_test::runProgram(argv);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << ": " << r.ended;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
  }
}

// A name the service cannot take ends it with exit code 1 and the reason in words.
void expectRegisterFailure(const std::vector<std::string>& argv, const char* stderrHas) {
  securecamera_test::RunResult r = securecamera_test::runProgram(argv);
  SCOPED_TRACE(r.ended + "; " + r.out + r.err);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("securecamera-service: cannot register "
                       "vendor.zorva.hardware.securecamera.ISecureCamera/"),
            std::string::npos);
  EXPECT_NE(r.err.find(stderrHas), std::string::npos);
  EXPECT_EQ(r.err.find("(exception"), std::string::npos);
}

TEST(ServiceProgramTest, RegisterFailuresSayWhy) {
  ServiceProcess holder(securecamera_test::uniqueInstance("taken"));
  ASSERT_TRUE(holder.ready()) << holder.process().err();
  expectRegisterFailure({SECURECAMERA_SERVICE_BINARY, "--instance", holder.instance()},
                        ": EX_ILLEGAL_STATE: another running service holds the name");
}

// Sockets only: a service directory so deep that no socket path in it fits a Unix socket
// address.
// The service directory is the socket transport's: over the driver there is none.
class SocketTransportServiceProgram : public binder_test::SocketTransportTest {};

TEST_F(SocketTransportServiceProgram, ASocketPathThatDoesNotFitIsRefusedInWords) {
  const std::string deep = serviceDir() + "/" + std::string(100, 'd');
  ASSERT_TRUE(std::filesystem::create_directory(deep));
  std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
  expectRegisterFailure(
      {"/usr/bin/env", "BINDER_SERVICE_DIR=" + deep, SECURECAMERA_SERVICE_BINARY},
      ": EX_ILLEGAL_ARGUMENT: the name is refused, or its socket path is too long");
}

}  // namespace
}  // namespace securecamera
