// Registering, finding and listing services over the service directory.
#include "socket/socket_service_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "seam/platform_log.h"
#include "socket/client_sessions.h"
#include "socket/listener.h"
#include "socket/name_access.h"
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

namespace {

// Where `instance` would be and may be looked up: its socket path in the registry this process
// uses, with the registry's description. Anything else is the lookup's failure, with its reason.
binder_status_t locate(const char* instance, std::string* path, Registry* registry,
                       std::string* reason) {
  const std::string quoted = std::string("service \"") + instance + "\"";
  std::string fileName;
  if (!encodeInstanceName(instance, &fileName)) {
    *reason = quoted + ": the name is not allowed";
    return STATUS_BAD_VALUE;
  }
  RegistryProblem kind;
  std::string problem;
  if (!resolveRegistry(false, registry, &kind, &problem)) {
    if (kind == RegistryProblem::kMissing) {
      *reason = quoted + ": nobody serves it in " + registry->description + " (" + problem + ")";
      return STATUS_NAME_NOT_FOUND;
    }
    *reason = quoted + ": " + registry->description + " cannot be read: " + problem;
    return STATUS_NO_INIT;
  }
  std::string why;
  if (!mayFind(registry->shared, instance, &why)) {
    bool broken = !policyUsable(&problem);
    *reason =
        quoted + (broken ? ": " : ": refused by policy: ") + why + "; in " + registry->description;
    return broken ? STATUS_NO_INIT : STATUS_PERMISSION_DENIED;
  }
  *path = socketPathIn(*registry, fileName);
  if (!fitsSocketAddress(*path)) {
    *reason = quoted + ": its socket path in " + registry->description + " is too long";
    return STATUS_BAD_VALUE;
  }
  if (registry->shared) {
    // The name's directory tells who registered it; only an allowed registrant's counts.
    const std::string dir = registry->directory + "/" + fileName;
    struct stat info;
    if (sysOps().lstat(dir.c_str(), &info) != 0) {
      *reason = quoted + ": nobody serves it in " + registry->description;
      return STATUS_NAME_NOT_FOUND;
    }
    if (!S_ISDIR(info.st_mode) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        !mayServe(true, info.st_uid, instance, &why)) {
      *reason =
          quoted + ": nobody allowed serves it in " + registry->description + ": " + dir +
          (S_ISDIR(info.st_mode) ? " belongs to uid " + std::to_string(info.st_uid) + ", and " + why
                                 : " is not a directory");
      return STATUS_NAME_NOT_FOUND;
    }
  }
  return STATUS_OK;
}

// Why a service turned this process away (STATUS_PERMISSION_DENIED in its welcome): the service
// decided by its own files, this process can only say what its own rule says.
std::string refusedByService(bool shared, const std::string& instance) {
  PeerCredentials self;
  self.pid = sysOps().getpid();
  self.uid = sysOps().geteuid();
  std::string why;
  bool allowedHere = clientMayUse(shared, self, instance, &why);
  if (!policyGoverns(shared, instance)) return "refused by the service: " + why;
  if (!allowedHere) return "refused by policy of the service: " + why;
  return "refused by policy of the service, whose policy files differ from this process's (here " +
         why + ")";
}

}  // namespace

binder_status_t lookUpService(const char* instance, AIBinder** binder, std::string* reason) {
  *binder = nullptr;
  if (instance == nullptr) {
    *reason = "no service name";
    return STATUS_UNEXPECTED_NULL;
  }
  if (AIBinder* local = publishedService(instance)) {
    *binder = local;
    return STATUS_OK;
  }
  std::string path;
  Registry registry;
  binder_status_t status = locate(instance, &path, &registry, reason);
  if (status != STATUS_OK) return status;
  const std::string quoted = std::string("service \"") + instance + "\"";
  std::string distrust;
  auto trusted = [&](const PeerCredentials& service) {
    std::string why;
    if (mayServe(registry.shared, service.uid, instance, &why)) return true;
    distrust = why;
    return false;
  };
  // A second try covers a reused session whose service died before the session noticed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::shared_ptr<Session> session;
    distrust.clear();
    status = sessionForService(path, &session, trusted);
    if (status != STATUS_OK) break;
    AIBinder* service = session->root(&status);
    if (service != nullptr) {
      *binder = service;
      return STATUS_OK;
    }
    // A live session that could not make the call (no channel) is kept for the next lookup.
    if (status != STATUS_DEAD_OBJECT || session->isAlive()) break;
    forgetService(path, session.get());
  }
  switch (status) {
    case STATUS_NAME_NOT_FOUND:
      *reason = quoted + ": nobody serves it in " + registry.description;
      break;
    case STATUS_PERMISSION_DENIED:
      if (!distrust.empty()) {
        // The process listening there may not serve the name: nobody that may serves it.
        *reason = quoted + ": nobody allowed serves it in " + registry.description +
                  ": the process listening on " + path + " is not trusted: " + distrust;
        return STATUS_NAME_NOT_FOUND;
      }
      *reason = quoted + ": " + refusedByService(registry.shared, instance) + "; in " +
                registry.description;
      break;
    case STATUS_WOULD_BLOCK:
      *reason = quoted +
                " is running but refused this client: it serves as many sessions as it takes "
                "for this process or user; try again later; in " +
                registry.description;
      break;
    default:
      *reason =
          quoted + ": the service at " + path + " did not answer: status " + std::to_string(status);
      break;
  }
  return status;
}

bool isDeclared(const char* instance) {
  if (instance == nullptr) return false;
  if (AIBinder* local = publishedService(instance)) {
    AIBinder_decStrong(local);
    return true;
  }
  std::string path;
  Registry registry;
  std::string reason;
  if (locate(instance, &path, &registry, &reason) != STATUS_OK) return false;
  return serviceListening(path);
}

binder_status_t listServices(std::vector<ServiceEntry>* entries) {
  entries->clear();
  Registry registry;
  RegistryProblem kind;
  std::string problem;
  if (!resolveRegistry(false, &registry, &kind, &problem)) {
    // Nothing registered yet where this process would look.
    if (kind == RegistryProblem::kMissing) return STATUS_OK;
    logLine("%s cannot be read: %s", registry.description.c_str(), problem.c_str());
    return STATUS_PERMISSION_DENIED;
  }
  SysOps& ops = sysOps();
  DIR* listing = ops.openDir(registry.directory.c_str());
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
      int fd = connectUnix(socketPathIn(registry, file->d_name));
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
