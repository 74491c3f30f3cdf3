// What the driver transport's own tests between processes share: the fixture (skipped unless
// this process uses the driver; the thread pool started; the driver process state at hand for
// white-box checks) and the echo service of tests/support reached through the driver.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/driver_process.h"
#include "echo_client.h"
#include "echo_process.h"
#include "echo_protocol.h"
#include "inert_class.h"
#include "transport_param.h"

namespace driver_test {

using binder_host::driver::DriverProcess;
using binder_test::EchoProcess;
using binder_test::uniqueName;

inline AIBinder_Class* tokenClass() {
  return binder_test::inertClass("test.driver.IToken");
}

// The echo service in its own process, found through the service manager.
class EchoService {
 public:
  explicit EchoService(const std::string& name) : process_(name), binder_(process_.binder()) {
    if (binder_.get() != nullptr)
      AIBinder_associateClass(binder_.get(), binder_test::echoClientClass());
  }
  ~EchoService() { binder_.set(nullptr); }
  AIBinder* get() const { return binder_.get(); }
  pid_t pid() const { return process_.pid(); }
  const std::string& name() const { return process_.instance(); }

 private:
  EchoProcess process_;
  ndk::SpAIBinder binder_;
};

class DriverTransport : public binder_test::DriverTransportTest {
 protected:
  void SetUp() override {
    binder_test::DriverTransportTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    process_ = DriverProcess::get();
    ASSERT_NE(process_, nullptr) << "BINDER_DEVICE is set, but the device does not open";
    if (!process_->isThreadPoolStarted()) process_->startThreadPool();
  }

  static inline DriverProcess* process_ = nullptr;
};

}  // namespace driver_test
