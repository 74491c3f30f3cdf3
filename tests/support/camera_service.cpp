// The camera service of the cross-process, fault, soak and access tests: an ISecureCamera whose
// answers are functions of the requests (camera_script.h), registered under the instance given
// on the command line, serving on the binder thread pool until it is killed.
//
//   binder_test_camera_service <instance> [--threads N] [--nofile N] [--scripted]
//
// --threads sets the pool's maximum; --nofile lowers RLIMIT_NOFILE, after registering, to the
// descriptors open at that point plus N; --scripted also publishes the scripted binder.
//
// SIGTERM stops it: in a build with LeakSanitizer it first checks for leaks (exit 23 if there
// are any), then it exits 0 at once, without running static destructors under the pool's
// threads.
#include <aidl/vendor/zorva/hardware/securecamera/BnSecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "camera_script.h"
#include "process_counts.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang is asked through __has_feature; either way
// stopOnTerm gains its leak check.
#define TEST_SERVICE_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_SERVICE_CHECKS_LEAKS 1
#endif
#endif
#ifdef TEST_SERVICE_CHECKS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnSecureCamera;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using camera_script::CallbackMode;

std::mutex g_output;

// Sends the whole line in one write under the lock, so lines from pool threads and callback
// threads do not mix. It bypasses stdio buffering, so a waiting test sees the line at once and
// _exit() loses nothing.
void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_output);
  std::string text = line + "\n";
  ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

// Uses up the calling pool thread for the rest of the process's life, so each blocked call leaves
// one fewer for other requests.
[[noreturn]] void blockForever() {
  say("blocked");
  for (;;) pause();
}

// Has no fields: each answer comes from the arguments or from the process itself, so pool threads
// can run these methods at the same time without a lock here.
class TestCamera : public BnSecureCamera {
 public:
  ndk::ScopedAStatus InitCameraHal(int32_t* result) override {
    *result = getpid();
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus StartCamera(int32_t, const std::vector<uint8_t>&,
                                 const std::optional<NativeHandle>& handle,
                                 int32_t* result) override {
    // A missing handle is an answer, not an error: the call succeeds with result -1.
    if (!handle) {
      *result = -1;
      return ndk::ScopedAStatus::ok();
    }
    int32_t sum = 0;
    // Without a usable first descriptor the checksum part stays 0, which differs from an empty
    // file, whose checksum is the hash's nonzero start value.
    if (!handle->fds.empty() && handle->fds[0].get() >= 0) {
      std::vector<uint8_t> bytes(4096);
      // pread leaves the file offset alone, which the sender's descriptor may share. At most the
      // first 4096 bytes enter the checksum.
      ssize_t got = pread(handle->fds[0].get(), bytes.data(), bytes.size(), 0);
      if (got < 0) return ndk::ScopedAStatus::fromServiceSpecificError(errno);
      sum = camera_script::checksum(bytes.data(), static_cast<size_t>(got));
    }
    int32_t ints = 0;
    // With two descriptors and ints {3, 4} the answer is the checksum plus 2000 plus 700000.
    for (int32_t i : handle->ints) ints += i;
    *result = camera_script::handleAnswer(sum, static_cast<int32_t>(handle->fds.size()), ints);
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus InitCameraTa(int32_t value, const std::vector<uint8_t>& data,
                                  const std::shared_ptr<IInfoCallback>& callback,
                                  int32_t* result) override {
    *result = callback == nullptr ? -1 : 0;
    // The top byte of value is the mode and the low 24 bits are the token: 0x02000005 gives
    // kCallFromThread with token 5.
    int32_t token = camera_script::callbackToken(value);
    CallbackMode mode = camera_script::callbackMode(value);
    if (callback == nullptr || mode == CallbackMode::kNone) return ndk::ScopedAStatus::ok();
    // Captures copies because a detached thread may still run this after InitCameraTa has
    // returned, when references to its parameters would dangle. The copied shared_ptr keeps the
    // callback alive until then.
    auto call = [callback, token, data](bool report) {
      ndk::ScopedAStatus status =
          callback->onReceiveCameraInfo(token, static_cast<int32_t>(data.size()), data);
      if (report) {
        say("callback-status " + std::to_string(status.isOk() ? 0 : status.getStatus()));
      }
      if (status.isOk()) return 0;
      // An exception can come with status STATUS_OK, which is 0 and would look like success; the
      // exception code then takes its place.
      return status.getStatus() != STATUS_OK ? status.getStatus() : status.getExceptionCode();
    };
    switch (mode) {
      case CallbackMode::kCallNow:
      case CallbackMode::kCallAndReport:
        *result = call(mode == CallbackMode::kCallAndReport);
        break;
      case CallbackMode::kCallFromThread:
      case CallbackMode::kThreadAndReport:
        // The lambda's return value is dropped here, so result stays 0 even if the callback fails;
        // only kThreadAndReport makes the outcome visible, through the printed line.
        std::thread(call, mode == CallbackMode::kThreadAndReport).detach();
        break;
      case CallbackMode::kNone:
        break;
    }
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus EndCamera(int32_t* result) override {
    *result = 0;
    return ndk::ScopedAStatus::ok();
  }

  ndk::ScopedAStatus SendData(int32_t value, const std::vector<uint8_t>& data,
                              int32_t* result) override {
    switch (value) {
      case camera_script::kBlock:
        // Needs no break: blockForever is noreturn, so control cannot fall into the next case.
        blockForever();
      case camera_script::kQueryOpenFds:
        *result = binder_test::openFdCount();
        return ndk::ScopedAStatus::ok();
      case camera_script::kFailServiceSpecific:
        return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(camera_script::kServiceError,
                                                                       "camera says no");
      case camera_script::kFailException:
        return ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "not now");
      default:
        *result = camera_script::checksum(data) ^ value;
        return ndk::ScopedAStatus::ok();
    }
  }

  ndk::ScopedAStatus GetData(int32_t value, std::vector<uint8_t>* data, int32_t* result) override {
    if (value == camera_script::kBlock) blockForever();
    // The fill and the result below use the new length: 10 bytes become 6, and an empty buffer
    // becomes 1 byte.
    if (value == camera_script::kShrink) data->resize(data->size() / 2 + 1);
    // Bytes wrap at 256: for value 250 the buffer starts 250, 1, 8.
    for (size_t i = 0; i < data->size(); ++i) (*data)[i] = camera_script::patternByte(value, i);
    *result = static_cast<int32_t>(data->size());
    return ndk::ScopedAStatus::ok();
  }
};

// The scripted binder: ISecureCamera's descriptor, but it knows only the version and hash
// transactions (and kScriptedCounts); everything else is STATUS_UNKNOWN_TRANSACTION.
std::atomic<int32_t> gVersionAsked{0};
std::atomic<int32_t> gHashAsked{0};

// Writes the OK status that an AIDL proxy reads ahead of the return value. The AStatus belongs to
// this function, so it is deleted whether or not the write worked.
binder_status_t writeOk(AParcel* out) {
  AStatus* ok = AStatus_newOk();
  binder_status_t status = AParcel_writeStatusHeader(out, ok);
  AStatus_delete(ok);
  return status;
}

binder_status_t scriptedTransact(AIBinder*, transaction_code_t code, const AParcel*, AParcel* out) {
  using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
  if (code == static_cast<transaction_code_t>(ISecureCamera::TRANSACTION_getInterfaceVersion)) {
    // Counted before the reply is written, so an ask counts even if writing fails. The counters
    // are atomic because pool threads may serve such calls at once.
    gVersionAsked++;
    binder_status_t status = writeOk(out);
    return status == STATUS_OK ? AParcel_writeInt32(out, camera_script::kScriptedVersion) : status;
  }
  if (code == static_cast<transaction_code_t>(ISecureCamera::TRANSACTION_getInterfaceHash)) {
    gHashAsked++;
    binder_status_t status = writeOk(out);
    // The 4 is the length of kScriptedHash without its terminator and must change along with that
    // string.
    return status == STATUS_OK ? AParcel_writeString(out, camera_script::kScriptedHash, 4) : status;
  }
  // This reply has no status header: a reader takes two int32 values directly, version asks first,
  // then hash asks.
  if (code == camera_script::kScriptedCounts) {
    AParcel_writeInt32(out, gVersionAsked.load());
    return AParcel_writeInt32(out, gHashAsked.load());
  }
  return STATUS_UNKNOWN_TRANSACTION;
}

// Waits for SIGTERM (blocked in every other thread), then ends the process.
void stopOnTerm(sigset_t stop) {
  int received = 0;
  // sigwait takes the signal as an ordinary event on this thread, so the leak check below runs in
  // normal code and not inside a signal handler.
  sigwait(&stop, &received);
#ifdef TEST_SERVICE_CHECKS_LEAKS
  if (__lsan_do_recoverable_leak_check() != 0) _exit(23);
#endif
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <instance> [--threads N] [--nofile N] [--scripted]\n", argv[0]);
    return 2;
  }
  const char* instance = argv[1];
  long threads = 8;
  // Negative means the limit stays as it is; 0 is a real request that leaves no room above the
  // current count.
  long nofile = -1;
  bool scripted = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scripted") == 0) {
      scripted = true;
    } else if (i + 1 < argc && std::strcmp(argv[i], "--threads") == 0) {
      threads = std::atol(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--nofile") == 0) {
      nofile = std::atol(argv[++i]);
    }
  }
  ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(threads));
  if (scripted) {
    // Published before the camera: a client that reaches the camera finds this one too.
    AIBinder_Class* scriptedClass = AIBinder_Class_define(
        aidl::vendor::zorva::hardware::securecamera::ISecureCamera::descriptor,
        [](void* args) { return args; }, [](void*) {}, scriptedTransact);
    // The null argument becomes the object's user data through the create lambda; the scripted
    // binder keeps its state in the two global counters.
    AIBinder* binder = AIBinder_new(scriptedClass, nullptr);
    std::string name = std::string(instance) + "-scripted";
    binder_exception_t added = AServiceManager_addService(binder, name.c_str());
    if (added != EX_NONE) {
      say("refused " + std::to_string(added));
      return 3;
    }
  }
  std::shared_ptr<TestCamera> camera = ndk::SharedRefBase::make<TestCamera>();
  binder_exception_t registered = AServiceManager_addService(camera->asBinder().get(), instance);
  if (registered != EX_NONE) {
    say("refused " + std::to_string(registered));
    return 3;
  }
  ABinderProcess_startThreadPool();
  if (nofile >= 0) {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // Counted after registration and pool start, so what those opened is included: 12 open
    // descriptors with --nofile 3 give a soft limit of 15. The hard limit is unchanged.
    limit.rlim_cur = static_cast<rlim_t>(binder_test::openFdCount() + nofile);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      std::perror("setrlimit");
      return 4;
    }
  }
  // A SIGTERM that arrives earlier is not lost: it is blocked, so it stays pending until this
  // thread waits for it.
  std::thread(stopOnTerm, stop).detach();
  // Printed last, so a test that has seen this line finds the instance registered, the pool
  // started and the descriptor limit in force.
  say("ready " + std::to_string(getpid()));
  ABinderProcess_joinThreadPool();
  return 0;
}
