/*
 * Turns the socket files of the service directory into a sorted list of the instances somebody
 * serves, each with its process id. Names that decode are collected first, then the directory is
 * closed and the names are sorted and probed one by one. A probe looks in this process first and
 * otherwise asks for a session on the socket's path.
 */
#include "socket/service_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "socket/client_sessions.h"
#include "socket/listener.h"
#include "socket/service_dir.h"
#include "socket/session.h"

namespace binder_host {
namespace socket_transport {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Who serves the socket at `path`: false if nobody listens there.
bool servingPid(const std::string& instance, const std::string& path, pid_t* pid) {
  // A service published here needs no session; the reference only shows that it exists and is
  // dropped at once.
  if (AIBinder* local = publishedService(instance.c_str())) {
    AIBinder_decStrong(local);
    *pid = ::getpid();
    return true;
  }
  std::shared_ptr<Session> session;
  binder_status_t status = sessionForService(path, &session);
  if (status == STATUS_OK) {
    *pid = session->peer().pid;
    return true;
  }
  *pid = -1;
  // A refusal still means somebody listens, so the name is listed with pid -1; other failures drop
  // it.
  return status == STATUS_PERMISSION_DENIED;
}

}  // namespace

bool decodeInstanceName(const std::string& fileName, std::string* instance) {
  std::string out;
  out.reserve(fileName.size());
  for (size_t i = 0; i < fileName.size(); ++i) {
    if (fileName[i] != '%') {
      out.push_back(fileName[i]);
      continue;
    }
    // Both digits must be there: "%2" stops here (2 >= 2), while "%2F" goes on to 2 << 4 | 15 =
    // 47, which is '/'.
    if (i + 2 >= fileName.size()) return false;
    int high = hexValue(fileName[i + 1]);
    int low = hexValue(fileName[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  // Only names that encode back to this very file name are ours.
  std::string encoded;
  // "%41" decodes to "A", but "A" encodes as itself, so it is refused; otherwise two files could
  // stand for one instance.
  if (!encodeInstanceName(out, &encoded) || encoded != fileName) return false;
  *instance = std::move(out);
  return true;
}

binder_status_t listServices(std::vector<ListedService>* services) {
  services->clear();
  std::string directory;
  std::string problem;
  if (!serviceDirectory(&directory, &problem)) {
    std::fprintf(stderr, "binder: %s\n", problem.c_str());
    return STATUS_NO_INIT;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (dir == nullptr) return STATUS_NO_INIT;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    struct stat info;
    // The link itself is examined, so a symbolic link to a socket is skipped.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISSOCK(info.st_mode)) {
      continue;
    }
    std::string instance;
    if (decodeInstanceName(entry->d_name, &instance)) names.push_back(std::move(instance));
  }
  // Frees the directory's descriptor before the probes.
  dir.reset();
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    std::string path = directory + "/";
    std::string fileName;
    encodeInstanceName(name, &fileName);
    path += fileName;
    if (!fitsSocketAddress(path)) continue;
    pid_t pid = -1;
    if (servingPid(name, path, &pid)) services->push_back(ListedService{std::move(name), pid});
  }
  return STATUS_OK;
}

}  // namespace socket_transport
}  // namespace binder_host
