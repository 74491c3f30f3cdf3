// Registering, finding and listing services over the service directory.
#include "socket/socket_service_manager.h"

#include <algorithm>
#include <memory>
#include <string>

#include "seam/platform_log.h"
#include "socket/client_sessions.h"
#include "socket/listener.h"
#include "socket/peer_credentials.h"
#include "socket/service_dir.h"
#include "socket/session.h"
#include "socket/sys_ops.h"
#include "socket/unix_address.h"

namespace binder_host {
namespace socket_transport {

binder_exception_t addService(AIBinder* binder, const char* instance) {
  return publishService(instance, binder);
}

AIBinder* checkService(const char* instance, bool report) {
  if (instance == nullptr) return nullptr;
  if (AIBinder* local = publishedService(instance)) return local;
  std::string path;
  std::string problem;
  if (!servicePath(instance, &path, &problem)) {
    if (report) logLine("%s", problem.c_str());
    return nullptr;
  }
  binder_status_t status = STATUS_OK;
  // A second try covers a reused session whose service died before the session noticed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Session> session;
    status = sessionForService(path, &session);
    if (status != STATUS_OK) break;
    AIBinder* service = session->root(&status);
    if (service != nullptr) return service;
    // A live session that could not make the call (no channel) is kept for the next lookup.
    if (status != STATUS_DEAD_OBJECT || session->isAlive()) break;
    forgetService(path, session.get());
  }
  if (status == STATUS_PERMISSION_DENIED) {
    logLine("service \"%s\": permission denied", instance);
  } else if (status == STATUS_WOULD_BLOCK) {
    logLine(
        "service \"%s\" is running but refused this client: it serves as many sessions "
        "as it takes for this process or user; try again later",
        instance);
  }
  return nullptr;
}

bool isDeclared(const char* instance) {
  if (instance == nullptr) return false;
  if (AIBinder* local = publishedService(instance)) {
    AIBinder_decStrong(local);
    return true;
  }
  std::string path;
  std::string problem;
  if (!servicePath(instance, &path, &problem)) return false;
  return serviceListening(path);
}

binder_status_t listServices(std::vector<ServiceEntry>* entries) {
  entries->clear();
  std::string directory;
  std::string problem;
  if (!serviceDirectory(&directory, &problem)) return STATUS_PERMISSION_DENIED;
  SysOps& ops = sysOps();
  DIR* listing = ops.openDir(directory.c_str());
  if (listing == nullptr) return STATUS_NO_MEMORY;
  std::vector<ServiceEntry> found;
  while (dirent* file = ops.readDir(listing)) {
    ServiceEntry entry;
    if (!decodeInstanceName(file->d_name, &entry.instance)) continue;
    if (AIBinder* local = publishedService(entry.instance.c_str())) {
      AIBinder_decStrong(local);
      entry.pid = ops.getpid();
    } else {
      // A file nobody listens on is left by a service that died.
      int fd = connectUnix(directory + "/" + file->d_name);
      if (fd < 0) continue;
      PeerCredentials peer;
      if (peerCredentials(fd, &peer)) entry.pid = peer.pid;
      ops.close(fd);
    }
    found.push_back(std::move(entry));
  }
  ops.closeDir(listing);
  std::sort(found.begin(), found.end(),
            [](const ServiceEntry& a, const ServiceEntry& b) { return a.instance < b.instance; });
  *entries = std::move(found);
  return STATUS_OK;
}

}  // namespace socket_transport
}  // namespace binder_host
