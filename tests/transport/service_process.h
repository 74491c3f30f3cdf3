// A test service running in a process of its own (the transport_test_service binary), started
// with the test's BINDER_SERVICE_DIR and killed with SIGKILL when the test is done with it.
#pragma once

#include <android/binder_auto_utils.h>
#include <sys/types.h>

#include <string>

namespace transport_test {

class ServiceProcess {
 public:
  explicit ServiceProcess(std::string instance);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& instance() const { return instance_; }

  // The service's binder once it is published (AServiceManager_getService); null if it did
  // not appear.
  ndk::SpAIBinder binder() const;

  // SIGKILL, and reap the process.
  void kill();

 private:
  std::string instance_;
  pid_t pid_ = -1;
};

}  // namespace transport_test
