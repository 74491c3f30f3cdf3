// The client side of the fault, soak and access tests, run as a separate process so that a test
// can kill it, limit it or run it as another user.
//
//   test_camera_client soak <instance> <threads> <seconds> <seed>
//       Calls every operation from <threads> threads for <seconds>, with handles and callbacks,
//       checks every answer against camera_script.h and prints "calls <n> errors <m>".
//   test_camera_client callback-block <instance> now|thread
//       Hands the service a callback that prints "in-callback" and then blocks for good.
//   test_camera_client check <instance>
//       Prints "check null" or "check status <status> result <result>" for one InitCameraHal.
//   test_camera_client hold <instance>
//       Like check, then keeps its connection until killed.
//   test_camera_client nofile <instance>
//       With no descriptor to spare prints "limited ...", then with the limit restored
//       "restored ..." (both as check does).
//   test_camera_client as-uid <uid> <scenario> <arguments...>
//       Drops to uid and gid <uid>, then runs the scenario.
#include <aidl/vendor/zorva/hardware/securecamera/BnInfoCallback.h>
#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera_script.h"
#include "process_counts.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::zorva::hardware::securecamera::BnInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::IInfoCallback;
using aidl::vendor::zorva::hardware::securecamera::ISecureCamera;
using camera_script::CallbackMode;

// Uses write() rather than stdio, so a line is already out when the process is killed right after
// it; buffered text would be lost. The mutex keeps lines from different threads whole.
void say(const std::string& line) {
  static std::mutex output;
  std::lock_guard<std::mutex> lock(output);
  std::string text = line + "\n";
  ssize_t ignored = write(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

// Asks once without waiting for the service to appear, so callers have to test the result for
// null.
std::shared_ptr<ISecureCamera> connect(const char* instance) {
  ndk::SpAIBinder binder(AServiceManager_checkService(instance));
  return ISecureCamera::fromBinder(binder);
}

// "check null" or "<word> status <status> result <result>".
void checkOnce(const char* word, const char* instance) {
  std::shared_ptr<ISecureCamera> camera = connect(instance);
  if (camera == nullptr) {
    say(std::string(word) + " null");
    return;
  }
  int32_t result = 0;
  ndk::ScopedAStatus status = camera->InitCameraHal(&result);
  // A successful call prints status 0, and result is then the service's pid, as in "check status 0
  // result 1234".
  say(std::string(word) + " status " + std::to_string(status.isOk() ? 0 : status.getStatus()) +
      " result " + std::to_string(result));
}

// --- callbacks ----------------------------------------------------------------------------------

// Records what the service sent back, by token, and wakes the thread waiting for it.
class RecordingCallback : public BnInfoCallback {
 public:
  // Runs on a binder thread while a soak thread may be waiting in take(). If the announced length
  // differs from the bytes received, the complement of the checksum is stored: 12 becomes -13. The
  // waiter then wakes at once and sees a wrong sum instead of timing out.
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t first, int32_t second,
                                         const std::vector<uint8_t>& data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    received_[first] = second == static_cast<int32_t>(data.size()) ? camera_script::checksum(data)
                                                                   : ~camera_script::checksum(data);
    // Several threads can wait for different tokens, so all are woken and each looks for its own.
    changed_.notify_all();
    return ndk::ScopedAStatus::ok();
  }

  // The checksum received for `token`, waiting up to a bound; false if none came.
  bool take(int32_t token, int32_t* sum) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so a callback that arrived before take() was called
    // is found too.
    bool arrived = changed_.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return received_.count(token) != 0; });
    if (!arrived) return false;
    *sum = received_[token];
    // Each entry is used once, which keeps the map small and stops an old answer from satisfying a
    // token that comes round again.
    received_.erase(token);
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int32_t, int32_t> received_;
};

class BlockingCallback : public BnInfoCallback {
 public:
  // Never returns, so the service's call stays open for as long as this process lives. The line is
  // printed first to tell the test that the callback has been entered.
  ndk::ScopedAStatus onReceiveCameraInfo(int32_t, int32_t, const std::vector<uint8_t>&) override {
    say("in-callback");
    for (;;) pause();
  }
};

// --- soak ---------------------------------------------------------------------------------------

struct SoakState {
  std::shared_ptr<ISecureCamera> camera;
  std::shared_ptr<RecordingCallback> callback;
  std::atomic<long> calls{0};
  std::atomic<long> errors{0};
  std::atomic<int32_t> tokens{1};
  std::chrono::steady_clock::time_point deadline;
  int32_t servicePid = 0;
};

// Every error is counted but only the first ten are described, on stderr, which leaves stdout to
// the summary line.
void soakError(SoakState& state, const std::string& what) {
  long count = state.errors.fetch_add(1) + 1;
  if (count <= 10) std::fprintf(stderr, "soak error: %s\n", what.c_str());
}

// One call of a randomly chosen kind; a wrong answer or a failed call counts as an error.
void soakCall(SoakState& state, std::mt19937& rng) {
  ISecureCamera& camera = *state.camera;
  auto statusText = [](const ndk::ScopedAStatus& status) { return status.getDescription(); };
  std::uniform_int_distribution<int> pick(0, 99);
  // The ranges below act as percentages: 10 InitCameraHal, 15 StartCamera, 20 InitCameraTa, 5
  // EndCamera, 20 SendData, 25 GetData and 5 version and hash.
  int kind = pick(rng);
  int32_t result = 0;
  state.calls.fetch_add(1);
  if (kind < 10) {
    ndk::ScopedAStatus status = camera.InitCameraHal(&result);
    // The pid was read once at the start, so an answer from a restarted service counts as an
    // error.
    if (!status.isOk() || result != state.servicePid) {
      soakError(state, "InitCameraHal: " + statusText(status));
    }
  } else if (kind < 25) {
    std::optional<NativeHandle> handle;
    int32_t expected = -1;
    // Kinds 12, 15, 18, 21 and 24 send no handle, for which the service answers -1.
    if (kind % 3 != 0) {
      // At most 4096 bytes, because the service reads no more than that from the descriptor before
      // taking its checksum.
      std::vector<uint8_t> bytes(1 + rng() % 4096);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      int fd = memfd_create("soak", MFD_CLOEXEC);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        soakError(state, "memfd");
        // No object owns the descriptor yet, so this early exit has to close it.
        if (fd >= 0) close(fd);
        return;
      }
      handle.emplace();
      // Ownership passes to the handle here, which closes the descriptor when it goes out of
      // scope.
      handle->fds.emplace_back(fd);
      handle->ints = {1, 2, 3};
      expected = camera_script::handleAnswer(camera_script::checksum(bytes), 1, 1 + 2 + 3);
    }
    std::vector<uint8_t> data(rng() % 64, 0x11);
    ndk::ScopedAStatus status = camera.StartCamera(1, data, handle, &result);
    if (!status.isOk() || result != expected) {
      soakError(state, "StartCamera: " + statusText(status) + " result " + std::to_string(result));
    }
  } else if (kind < 45) {
    bool fromThread = kind % 2 == 0;
    // The mask keeps 24 bits, so 0xffffff is followed by 0. Threads share one callback object and
    // tell their answers apart by token alone.
    int32_t token = state.tokens.fetch_add(1) & 0xffffff;
    std::vector<uint8_t> data(rng() % 2048);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    CallbackMode mode = fromThread ? CallbackMode::kCallFromThread : CallbackMode::kCallNow;
    ndk::ScopedAStatus status = camera.InitCameraTa(camera_script::callbackValue(mode, token), data,
                                                    state.callback, &result);
    int32_t sum = 0;
    if (!status.isOk() || result != 0) {
      soakError(state, "InitCameraTa: " + statusText(status));
    } else if (!state.callback->take(token, &sum) || sum != camera_script::checksum(data)) {
      soakError(state, "callback " + std::to_string(token) + " missing or wrong");
    }
  } else if (kind < 50) {
    ndk::ScopedAStatus status = camera.EndCamera(&result);
    if (!status.isOk() || result != 0) soakError(state, "EndCamera: " + statusText(status));
  } else if (kind < 70) {
    std::vector<uint8_t> data(rng() % 65536);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    int32_t value = static_cast<int32_t>(rng() & 0x7fffffff);
    // The service never answers kBlock, so a special value drawn by chance is replaced to keep
    // this thread from hanging.
    if (camera_script::isSpecial(value)) value = 0;
    ndk::ScopedAStatus status = camera.SendData(value, data, &result);
    // The answer depends on both arguments: a checksum of 12 and a value of 5 give 9.
    if (!status.isOk() || result != (camera_script::checksum(data) ^ value)) {
      soakError(state, "SendData: " + statusText(status));
    }
  } else if (kind < 95) {
    // Kind 94, one call in a hundred, asks for 1000000 bytes; the others stay below 262144.
    size_t size = kind == 94 ? 1000000 : rng() % 262144;
    std::vector<uint8_t> data(size, 0xee);
    int32_t value = static_cast<int32_t>(rng() & 0x7fffffff);
    if (camera_script::isSpecial(value)) value = 0;
    ndk::ScopedAStatus status = camera.GetData(value, &data, &result);
    // The size is checked before the loop, so the comparison cannot run past the returned data. It
    // stops at the first wrong byte.
    bool right = status.isOk() && result == static_cast<int32_t>(size) && data.size() == size;
    for (size_t i = 0; right && i < size; ++i)
      right = data[i] == camera_script::patternByte(value, i);
    if (!right) soakError(state, "GetData " + std::to_string(size) + ": " + statusText(status));
  } else {
    int32_t version = 0;
    std::string hash;
    // These two requests count as a single call in the totals.
    ndk::ScopedAStatus first = camera.getInterfaceVersion(&version);
    ndk::ScopedAStatus second = camera.getInterfaceHash(&hash);
    if (!first.isOk() || !second.isOk() || version != 1 || hash != ISecureCamera::hash) {
      soakError(state, "version/hash");
    }
  }
}

int soak(const char* instance, int threads, int seconds, unsigned seed) {
  // The maximum has to be set before the pool starts. The pool is needed to receive callbacks that
  // the service makes from its own threads.
  ABinderProcess_setThreadPoolMaxThreadCount(4);
  ABinderProcess_startThreadPool();
  SoakState state;
  ndk::SpAIBinder binder(AServiceManager_getService(instance));
  state.camera = ISecureCamera::fromBinder(binder);
  if (state.camera == nullptr) {
    say("calls 0 errors 1");
    std::fprintf(stderr, "soak: no service %s\n", instance);
    return 1;
  }
  state.callback = ndk::SharedRefBase::make<RecordingCallback>();
  if (!state.camera->InitCameraHal(&state.servicePid).isOk()) {
    say("calls 1 errors 1");
    return 1;
  }
  // Set after the setup calls, so they take nothing from the soak time. Workers test it only
  // between calls, so a call in progress can run past it.
  state.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&state, seed, t] {
      // Each thread gets its own repeatable sequence: seed 2 and thread 3 give 265. Below 131
      // threads, neighbouring seeds share no generator seed.
      std::mt19937 rng(seed * 131u + static_cast<unsigned>(t));
      while (std::chrono::steady_clock::now() < state.deadline) soakCall(state, rng);
    });
  }
  for (std::thread& worker : workers) worker.join();
  say("calls " + std::to_string(state.calls.load()) + " errors " +
      std::to_string(state.errors.load()));
  return state.errors.load() == 0 ? 0 : 1;
}

// --- the other scenarios -------------------------------------------------------------------------

int callbackBlock(const char* instance, const std::string& how) {
  ABinderProcess_startThreadPool();
  std::shared_ptr<ISecureCamera> camera = connect(instance);
  if (camera == nullptr) {
    say("check null");
    return 1;
  }
  std::shared_ptr<BlockingCallback> callback = ndk::SharedRefBase::make<BlockingCallback>();
  CallbackMode mode =
      how == "thread" ? CallbackMode::kThreadAndReport : CallbackMode::kCallAndReport;
  int32_t result = 0;
  // In the "now" mode the service calls back before it replies, so this call stays blocked and
  // "returned" is not printed. In the "thread" mode the reply does not wait for the callback.
  ndk::ScopedAStatus status =
      camera->InitCameraTa(camera_script::callbackValue(mode, 7), {1, 2, 3}, callback, &result);
  say("returned " + std::to_string(status.isOk() ? 0 : status.getStatus()));
  // Exiting would end the blocked callback along with the process.
  for (;;) pause();
}

int hold(const char* instance) {
  checkOnce("held", instance);
  for (;;) pause();
}

int withoutDescriptors(const char* instance) {
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  // Descriptor numbers must be below the soft limit: with 0, 1 and 2 open the limit is 3, and
  // opening a fourth fails. The hard limit is unchanged, so the old value can be restored without
  // privilege.
  tight.rlim_cur = static_cast<rlim_t>(binder_test::openFdCount());
  if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return 4;
  checkOnce("limited", instance);
  if (setrlimit(RLIMIT_NOFILE, &saved) != 0) return 4;
  checkOnce("restored", instance);
  return 0;
}

// The order matters: once the uid is given up, the process may no longer change its groups or gid.
// Setting the real, effective and saved ids leaves none to switch back to.
bool dropTo(uid_t uid) {
  gid_t gid = static_cast<gid_t>(uid);
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

// Returns the exit code: 2 for bad arguments, 4 for a failed limit change, 5 for a failed change
// of user, otherwise the scenario's own.
int run(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string scenario = argv[1];
  const char* instance = argv[2];
  // Handled before the other scenarios because argv[2] is a uid here, not an instance.
  if (scenario == "as-uid" && argc >= 4) {
    if (!dropTo(static_cast<uid_t>(std::atol(argv[2])))) {
      std::perror("setresuid");
      return 5;
    }
    // Skipping two entries puts the uid where the program name was: "as-uid 1000 check cam"
    // becomes "1000 check cam", with argc going from 5 to 3.
    return run(argc - 2, argv + 2);
  }
  if (scenario == "soak" && argc == 6) {
    return soak(instance, std::atoi(argv[3]), std::atoi(argv[4]),
                static_cast<unsigned>(std::atol(argv[5])));
  }
  if (scenario == "callback-block" && argc == 4) return callbackBlock(instance, argv[3]);
  // Exits with 0 even if the service is absent or the call fails; the outcome is in the printed
  // line.
  if (scenario == "check") {
    checkOnce("check", instance);
    return 0;
  }
  if (scenario == "hold") return hold(instance);
  if (scenario == "nofile") return withoutDescriptors(instance);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int code = run(argc, argv);
  if (code == 2) std::fprintf(stderr, "usage: see the header of test_camera_client.cpp\n");
  return code;
}
