// The socket transport behind ProcessTransport.
#include "socket/socket_process_transport.h"

#include "socket/listener.h"
#include "socket/polled_calls.h"
#include "socket/remote_holders.h"
#include "socket/socket_service_manager.h"
#include "socket/thread_pool.h"

namespace binder_host {
namespace socket_transport {
namespace {

class SocketProcessTransport final : public ProcessTransport {
 public:
  binder_exception_t addService(AIBinder* binder, const char* instance) override {
    return socket_transport::addService(binder, instance);
  }
  // No process here is an isolated sandbox: the flags change nothing over sockets.
  binder_exception_t addServiceWithFlags(AIBinder* binder, const char* instance,
                                         uint32_t /*flags*/) override {
    return socket_transport::addService(binder, instance);
  }
  // A waiting client starts nothing itself here: a socket unit that listens on the name's path
  // starts the service at the first connection.
  binder_status_t lookUpService(const char* instance, AIBinder** binder, std::string* reason,
                                LookUp /*how*/) override {
    return socket_transport::lookUpService(instance, binder, reason);
  }
  bool isDeclared(const char* instance) override { return socket_transport::isDeclared(instance); }
  binder_status_t listServices(std::vector<ServiceEntry>* entries) override {
    return socket_transport::listServices(entries);
  }

  binder_status_t withdrawService(const char* instance) override {
    return socket_transport::withdrawService(instance);
  }
  void restoreService(const char* instance) override { socket_transport::restoreService(instance); }
  bool hasRemoteClients(const AIBinder* binder) override {
    return socket_transport::heldRemotely(binder);
  }
  // Every session's export table counts the binders it holds (remote_holders.h): nothing to
  // set up per service.
  binder_status_t followRemoteClients(AIBinder* /*binder*/, const char* /*instance*/) override {
    return STATUS_OK;
  }
  // Each service is its own registry here; nobody counts references for another.
  binder_status_t strongReferenceCount(const AIBinder* /*binder*/, uint32_t* /*count*/) override {
    return STATUS_INVALID_OPERATION;
  }

  bool setThreadPoolMaxThreadCount(uint32_t count) override {
    return socket_transport::setThreadPoolMaxThreadCount(count);
  }
  void startThreadPool() override { socket_transport::startThreadPool(); }
  bool isThreadPoolStarted() override { return socket_transport::isThreadPoolStarted(); }
  void joinThreadPool() override { socket_transport::joinThreadPool(); }
  binder_status_t setupPolling(int* fd) override { return socket_transport::setupPolling(fd); }
  binder_status_t handlePolledCommands() override {
    return socket_transport::handlePolledCommands();
  }
  // Over sockets every service is its own registry entry: there is no context manager.
  binder_status_t becomeContextManager(AIBinder* /*binder*/) override {
    return STATUS_INVALID_OPERATION;
  }
};

}  // namespace

ProcessTransport& socketProcessTransport() {
  // Never destroyed: threads of the transport may still use it while the process exits.
  static ProcessTransport* transport = new SocketProcessTransport();
  return *transport;
}

}  // namespace socket_transport
}  // namespace binder_host
