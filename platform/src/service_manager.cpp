// AServiceManager_*: the service registry over sockets in the service directory.
//
// A name published by this process is answered with the local binder itself; any other name is
// looked up as a socket file (socket/service_dir.h) and reached through a session
// (socket/client_sessions.h). A client that a service refuses (another user) gets null, and a
// line on stderr saying so. With BINDER_DEVICE naming a binder device, each call goes to the
// service manager of the kernel driver transport instead (driver/driver_service_manager.h).
#include <android/binder_manager.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/driver_process.h"
#include "driver/driver_service_manager.h"
#include "platform_log.h"
#include "socket/client_sessions.h"
#include "socket/listener.h"
#include "socket/service_dir.h"
#include "socket/session.h"

namespace {

namespace driver = binder_host::driver;

using binder_host::socket_transport::publishedService;
using binder_host::socket_transport::Session;

constexpr auto kGetServiceWait = std::chrono::seconds(5);

AIBinder* lookUp(const char* instance, bool quiet) {
  if (instance == nullptr) return nullptr;
  if (AIBinder* local = publishedService(instance)) return local;
  std::string path;
  std::string problem;
  if (!binder_host::socket_transport::servicePath(instance, &path, &problem)) {
    if (!quiet) binder_host::logLine("%s", problem.c_str());
    return nullptr;
  }
  binder_status_t status = STATUS_OK;
  // A second try covers a reused session whose service died before the session noticed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Session> session;
    status = binder_host::socket_transport::sessionForService(path, &session);
    if (status != STATUS_OK) break;
    AIBinder* service = session->root(&status);
    if (service != nullptr) return service;
    // A live session that could not make the call (no channel) is kept for the next lookup.
    if (status != STATUS_DEAD_OBJECT || session->isAlive()) break;
    binder_host::socket_transport::forgetService(path, session.get());
  }
  if (status == STATUS_PERMISSION_DENIED) {
    binder_host::logLine("service \"%s\": permission denied", instance);
  }
  return nullptr;
}

// Polls until the service appears or `deadline` passes (never, for a zero deadline).
AIBinder* waitFor(const char* instance, std::chrono::steady_clock::duration limit) {
  if (instance == nullptr) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(5);
  bool quiet = false;
  for (;;) {
    if (AIBinder* service = lookUp(instance, quiet)) return service;
    quiet = true;
    if (limit != std::chrono::steady_clock::duration::zero() &&
        std::chrono::steady_clock::now() >= deadline) {
      return nullptr;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(100)) pause *= 2;
  }
}

}  // namespace

extern "C" {

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
  if (driver::driverSelected()) return driver::addService(binder, instance);
  return binder_host::socket_transport::publishService(instance, binder);
}

AIBinder* AServiceManager_checkService(const char* instance) {
  if (driver::driverSelected()) return driver::checkService(instance);
  return lookUp(instance, false);
}

AIBinder* AServiceManager_getService(const char* instance) {
  if (driver::driverSelected()) return driver::waitService(instance, 5000);
  return waitFor(instance, kGetServiceWait);
}

AIBinder* AServiceManager_waitForService(const char* instance) {
  if (driver::driverSelected()) return driver::waitService(instance, -1);
  return waitFor(instance, std::chrono::steady_clock::duration::zero());
}

bool AServiceManager_isDeclared(const char* instance) {
  if (driver::driverSelected()) return driver::isDeclared(instance);
  if (instance == nullptr) return false;
  if (AIBinder* local = publishedService(instance)) {
    AIBinder_decStrong(local);
    return true;
  }
  std::string path;
  std::string problem;
  if (!binder_host::socket_transport::servicePath(instance, &path, &problem)) return false;
  return binder_host::socket_transport::serviceListening(path);
}

}  // extern "C"
