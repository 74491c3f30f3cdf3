// The driver transport behind ProcessTransport.
#include "driver_process_transport.h"

#include <android/binder_manager.h>

#include "driver_process.h"
#include "driver_service_manager.h"
#include "lazy_registrations.h"

namespace binder_host::driver {
namespace {

class DriverProcessTransport final : public ProcessTransport {
 public:
  binder_exception_t addService(AIBinder* binder, const char* instance) override {
    return driver::addService(binder, instance);
  }
  binder_exception_t addServiceWithFlags(AIBinder* binder, const char* instance,
                                         uint32_t flags) override {
    return driver::addService(binder, instance, (flags & ADD_SERVICE_ALLOW_ISOLATED) != 0);
  }
  binder_status_t lookUpService(const char* instance, AIBinder** binder, std::string* reason,
                                LookUp how) override {
    return driver::lookUpService(instance, binder, reason, how == LookUp::kWaiting);
  }
  bool isDeclared(const char* instance) override { return driver::isDeclared(instance); }
  binder_status_t listServices(std::vector<ServiceEntry>* entries) override {
    return driver::listServices(entries);
  }

  // Lazy services: binder-servicemanager counts their clients (lazy_registrations.h).
  binder_status_t followRemoteClients(AIBinder* binder, const char* instance) override {
    return driver::followRemoteClients(binder, instance);
  }
  bool hasRemoteClients(const AIBinder* binder) override {
    return driver::hasRemoteClients(binder);
  }
  binder_status_t withdrawService(const char* instance) override {
    return driver::withdrawService(instance);
  }
  void restoreService(const char* instance) override { driver::restoreService(instance); }
  binder_status_t strongReferenceCount(const AIBinder* binder, uint32_t* count) override {
    DriverProcess* process = DriverProcess::get();
    if (process == nullptr) return STATUS_NO_INIT;
    return process->strongReferenceCount(binder, count);
  }

  bool setThreadPoolMaxThreadCount(uint32_t count) override {
    DriverProcess* process = DriverProcess::get();
    return process != nullptr && process->setThreadPoolMaxThreadCount(count);
  }
  void startThreadPool() override {
    if (DriverProcess* process = DriverProcess::get()) process->startThreadPool();
  }
  bool isThreadPoolStarted() override {
    DriverProcess* process = DriverProcess::get();
    return process != nullptr && process->isThreadPoolStarted();
  }
  void joinThreadPool() override {
    if (DriverProcess* process = DriverProcess::get()) process->joinThreadPool();
  }
  binder_status_t setupPolling(int* fd) override {
    DriverProcess* process = DriverProcess::get();
    if (process == nullptr) return STATUS_NO_INIT;
    return process->setupPolling(fd);
  }
  binder_status_t handlePolledCommands() override {
    DriverProcess* process = DriverProcess::get();
    if (process == nullptr) return STATUS_NO_INIT;
    return process->handlePolledCommands();
  }
  binder_status_t becomeContextManager(AIBinder* binder) override {
    DriverProcess* process = DriverProcess::get();
    if (process == nullptr) return STATUS_NO_INIT;
    return process->becomeContextManager(binder);
  }
};

}  // namespace

ProcessTransport& driverProcessTransport() {
  // Never destroyed: looper threads may still use the driver while the process exits.
  static ProcessTransport* transport = new DriverProcessTransport();
  return *transport;
}

}  // namespace binder_host::driver
