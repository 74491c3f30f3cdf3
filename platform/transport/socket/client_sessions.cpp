// The registry of sessions opened to services.
#include "socket/client_sessions.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "socket/session.h"
#include "socket/sys_ops.h"
#include "socket/thread_pool.h"
#include "socket/unix_address.h"

namespace binder_host {
namespace socket_transport {
namespace {

struct Entry {
  std::weak_ptr<Session> session;
  dev_t device = 0;
  ino_t inode = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> byPath;
  std::vector<std::weak_ptr<Session>> all;
  // Serialises connecting to one path (kept for the process's life, one per service used).
  std::map<std::string, std::shared_ptr<std::mutex>> connecting;
};

Registry& registry() {
  static Registry* instance = new Registry();  // session threads may use it during exit
  return *instance;
}

bool socketFile(const std::string& path, struct stat* info) {
  return sysOps().stat(path.c_str(), info) == 0 && S_ISSOCK(info->st_mode);
}

void forget(const Session* ended) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto it = r.byPath.begin(); it != r.byPath.end();) {
    std::shared_ptr<Session> session = it->second.session.lock();
    if (session == nullptr || session.get() == ended) {
      it = r.byPath.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::weak_ptr<Session>> kept;
  for (const std::weak_ptr<Session>& weak : r.all) {
    std::shared_ptr<Session> session = weak.lock();
    if (session != nullptr && session.get() != ended) kept.push_back(weak);
  }
  r.all.swap(kept);
}

}  // namespace

void forgetService(const std::string& path, const Session* session) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.byPath.find(path);
  if (it != r.byPath.end() && it->second.session.lock().get() == session) r.byPath.erase(it);
}

// The live cached session for the socket file `info` at `path`, or null. Call with r.mutex held.
std::shared_ptr<Session> cachedSession(Registry& r, const std::string& path,
                                       const struct stat& info) {
  auto it = r.byPath.find(path);
  if (it == r.byPath.end()) return nullptr;
  std::shared_ptr<Session> known = it->second.session.lock();
  if (known == nullptr || !known->isAlive() || it->second.device != info.st_dev ||
      it->second.inode != info.st_ino) {
    return nullptr;
  }
  return known;
}

binder_status_t sessionForService(const std::string& path, std::shared_ptr<Session>* session,
                                  const std::function<bool(const PeerCredentials&)>& trusted) {
  struct stat info;
  if (!socketFile(path, &info)) return STATUS_NAME_NOT_FOUND;
  Registry& r = registry();
  std::shared_ptr<std::mutex> connecting;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::shared_ptr<Session> known = cachedSession(r, path, info)) {
      *session = std::move(known);
      return STATUS_OK;
    }
    std::shared_ptr<std::mutex>& slot = r.connecting[path];
    if (slot == nullptr) slot = std::make_shared<std::mutex>();
    connecting = slot;
  }
  // One connection per service at a time: threads that look the same service up together share
  // one session, and so one proxy.
  std::lock_guard<std::mutex> oneAtATime(*connecting);
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::shared_ptr<Session> known = cachedSession(r, path, info)) {
      *session = std::move(known);
      return STATUS_OK;
    }
  }
  std::shared_ptr<Session> made;
  // The session's end callback must not keep it alive: it names it by address only.
  auto address = std::make_shared<std::atomic<const Session*>>(nullptr);
  binder_status_t status = Session::connect(
      path, servedChannels(), [address] { forget(address->load()); }, &made, trusted);
  if (status != STATUS_OK) return status;
  address->store(made.get());
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.byPath[path] = Entry{made, info.st_dev, info.st_ino};
    r.all.push_back(made);
  }
  // The pool may have started while we connected.
  made->raiseLocalLimit(servedChannels());
  if (!made->isAlive()) forget(made.get());
  *session = std::move(made);
  return STATUS_OK;
}

bool serviceListening(const std::string& path) {
  // A session of ours may not have noticed yet that its service died: ask the socket itself.
  struct stat info;
  if (!socketFile(path, &info)) return false;
  int fd = connectUnix(path);
  if (fd < 0) return false;
  sysOps().close(fd);
  return true;
}

void raiseServedChannels(uint32_t limit) {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const std::weak_ptr<Session>& weak : r.all) {
      if (std::shared_ptr<Session> session = weak.lock()) sessions.push_back(std::move(session));
    }
  }
  for (const std::shared_ptr<Session>& session : sessions) session->raiseLocalLimit(limit);
}

}  // namespace socket_transport
}  // namespace binder_host
