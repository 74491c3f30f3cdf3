// What the driver tests between processes share: the echo service process, the callback and
// token classes, a call helper and the fixture that skips without a binder device.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "driver/driver_process.h"
#include "driver/driver_service_manager.h"
#include "echo_interface.h"
#include "transport_selector.h"

namespace driver_test {

using binder_host::driver::DriverProcess;

inline bool stringAllocator(void* data, int32_t length, char** buffer) {
  if (length < 1) return false;
  auto* str = static_cast<std::string*>(data);
  str->resize(static_cast<size_t>(length) - 1);
  *buffer = &(*str)[0];
  return true;
}

inline void* noCreate(void* args) {
  return args;
}
inline void noDestroy(void*) {}
inline binder_status_t noTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
  return STATUS_UNKNOWN_TRANSACTION;
}

inline AIBinder_Class* echoClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define(kEchoDescriptor, noCreate, noDestroy, noTransact);
  return clazz;
}

// The callback the tests hand to the service: answers its int32 plus 1000.
inline binder_status_t callbackTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                        AParcel* out) {
  if (code != kCallbackAnswer) return STATUS_UNKNOWN_TRANSACTION;
  int32_t value = 0;
  binder_status_t status = AParcel_readInt32(in, &value);
  if (status == STATUS_OK) status = AParcel_writeInt32(out, value + 1000);
  return status;
}

inline AIBinder_Class* callbackClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define(kCallbackDescriptor, noCreate, noDestroy, callbackTransact);
  return clazz;
}

inline AIBinder_Class* tokenClass() {
  static AIBinder_Class* clazz =
      AIBinder_Class_define("test.driver.IToken", noCreate, noDestroy, noTransact);
  return clazz;
}

inline std::string helperPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "driver_echo_service";
  self[n] = '\0';
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "driver_echo_service";
}

// Starts the echo service in its own process and finds it through the service manager.
class EchoService {
 public:
  explicit EchoService(const std::string& name) : name_(name) {
    std::string helper = helperPath();
    pid_ = fork();
    if (pid_ == 0) {
      execl(helper.c_str(), helper.c_str(), name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    binder_.set(binder_host::waitForService(binder_host::processTransport(), name.c_str(),
                                            std::chrono::seconds(20)));
    if (binder_.get() != nullptr) AIBinder_associateClass(binder_.get(), echoClass());
  }
  ~EchoService() {
    binder_.set(nullptr);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  AIBinder* get() const { return binder_.get(); }
  pid_t pid() const { return pid_; }
  const std::string& name() const { return name_; }

  // Waits until the process has ended.
  void reap() {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string name_;
  pid_t pid_ = -1;
  ndk::SpAIBinder binder_;
};

// Builds a request for `binder`, lets `fill` write the arguments, runs the call.
template <typename Fill>
binder_status_t call(AIBinder* binder, transaction_code_t code, Fill fill,
                     ndk::ScopedAParcel* reply, binder_flags_t flags = 0) {
  AParcel* request = nullptr;
  binder_status_t status = AIBinder_prepareTransaction(binder, &request);
  if (status != STATUS_OK) return status;
  status = fill(request);
  if (status != STATUS_OK) {
    AParcel_delete(request);
    return status;
  }
  AParcel* out = nullptr;
  status = AIBinder_transact(binder, code, &request, &out, flags);
  reply->set(out);
  return status;
}

inline binder_status_t noArgs(AParcel*) {
  return STATUS_OK;
}

class DriverProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    process_ = !binder_host::selectedDevice().empty() ? DriverProcess::get() : nullptr;
    if (process_ != nullptr) process_->startThreadPool();
  }
  void SetUp() override {
    if (process_ == nullptr) GTEST_SKIP() << "no binder device (BINDER_DEVICE unset)";
    ndk::SpAIBinder manager(process_->contextManager());
    if (AIBinder_ping(manager.get()) != STATUS_OK) {
      GTEST_SKIP() << "no service manager serves " << process_->device().path();
    }
  }
  static std::string uniqueName(const char* what) {
    static std::atomic<int> counter{0};
    return std::string("test.driver.") + what + "." + std::to_string(getpid()) + "." +
           std::to_string(counter++);
  }

  static inline DriverProcess* process_ = nullptr;
};

}  // namespace driver_test
