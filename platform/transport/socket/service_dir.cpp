// Directory resolution and instance-name encoding of the service registry.
#include "socket/service_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "seam/platform_log.h"
#include "socket/sys_ops.h"

namespace binder_host {
namespace socket_transport {
namespace {

std::string envValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool keptByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool fitsSocketAddress(const std::string& path) {
  return path.size() < sizeof(sockaddr_un::sun_path);
}

bool checkServiceDirectory(const std::string& directory, std::string* problem, bool othersAllowed) {
  struct stat info;
  if (sysOps().lstat(directory.c_str(), &info) != 0) {
    *problem = directory + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *problem = directory + " is not a directory";
    return false;
  }
  // Root can do anything to this process anyway, so its directories are as good as our own.
  if (info.st_uid != sysOps().geteuid() && info.st_uid != 0 && !othersAllowed) {
    *problem = directory + " belongs to another user";
    return false;
  }
  // A shared registry may be writable by all (each name is a directory of its own that only
  // its maker may change), but then it must have the sticky bit, and belong to root or us.
  bool shared = (info.st_mode & S_ISVTX) != 0;
  if (shared && info.st_uid != 0 && info.st_uid != sysOps().geteuid()) {
    *problem = directory + " is a shared registry (sticky) of another user than root";
    return false;
  }
  if (!shared && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *problem = directory + " is writable by group or others";
    return false;
  }
  return true;
}

namespace {

// Makes `dir` (mode 0700) unless it exists, then checks it.
bool makeChecked(const std::string& dir, std::string* problem) {
  if (sysOps().mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *problem = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  return checkServiceDirectory(dir, problem);
}

// Checks `dir` and, with `create`, makes it first; without, a missing one sets `*missing`.
bool useDirectory(const std::string& dir, bool create, bool othersAllowed, bool* missing,
                  std::string* problem) {
  if (create) return makeChecked(dir, problem);
  struct stat info;
  if (sysOps().lstat(dir.c_str(), &info) != 0 && errno == ENOENT) {
    if (missing != nullptr) *missing = true;
    *problem = dir + " does not exist";
    return false;
  }
  return checkServiceDirectory(dir, problem, othersAllowed);
}

// The home directory of this process's effective user, from the user database (not $HOME, so
// that every process of the user finds the same one); empty if unknown.
std::string homeDirectory() {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(sysOps().geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}

bool isSticky(const std::string& dir) {
  struct stat info;
  return sysOps().lstat(dir.c_str(), &info) == 0 && (info.st_mode & S_ISVTX) != 0;
}

}  // namespace

bool defaultServiceDirectory(const std::string& tmpRoot, const std::string& home,
                             std::string* directory, std::string* problem, bool create,
                             bool* missing) {
  const std::string shared = tmpRoot + "/binder-" + std::to_string(sysOps().geteuid());
  std::string sharedProblem;
  bool sharedMissing = false;
  if (useDirectory(shared, create, false, &sharedMissing, &sharedProblem)) {
    *directory = shared;
    return true;
  }
  // Anybody may take a name in /tmp first; nobody else can make a directory in our home.
  std::string homeProblem = "no home directory";
  bool homeMissing = false;
  if (!home.empty() && home != "/" && checkServiceDirectory(home, &homeProblem)) {
    const std::string own = home + "/.binder";
    if (useDirectory(own, create, false, &homeMissing, &homeProblem)) {
      static std::atomic<bool> told{false};
      if (create && !told.exchange(true)) {
        logLine("%s; using %s", sharedProblem.c_str(), own.c_str());
      }
      *directory = own;
      return true;
    }
  }
  if (sharedMissing) {
    // Nothing registered yet: the directory a service would make.
    if (missing != nullptr) *missing = true;
    *directory = shared;
    *problem = sharedProblem;
    return false;
  }
  *problem = sharedProblem + ", and " + homeProblem +
             "; set BINDER_SERVICE_DIR (or XDG_RUNTIME_DIR) to a directory of your own, the same "
             "for the services and their clients";
  return false;
}

bool resolveRegistry(bool create, const std::string& systemRegistry, Registry* registry,
                     RegistryProblem* kind, std::string* problem) {
  *kind = RegistryProblem::kNone;
  bool missing = false;
  bool ok = false;
  std::string dir = envValue("BINDER_SERVICE_DIR");
  struct stat info;
  if (!dir.empty()) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    registry->description = "the registry " + dir + " (BINDER_SERVICE_DIR)";
    // Root may reach the services of any user whose directory it names.
    ok = useDirectory(dir, create, !create && sysOps().geteuid() == 0, &missing, problem);
  } else if (sysOps().lstat(systemRegistry.c_str(), &info) == 0) {
    dir = systemRegistry;
    registry->description = "the system registry " + dir;
    ok = checkServiceDirectory(dir, problem);
  } else {
    std::string runtime = envValue("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
      ok = defaultServiceDirectory("/tmp", homeDirectory(), &dir, problem, create, &missing);
    } else {
      dir = runtime + "/binder";
      ok = useDirectory(dir, create, false, &missing, problem);
    }
    registry->description = "the per-user registry " + dir;
  }
  registry->directory = dir;
  registry->shared = ok && isSticky(dir);
  if (!ok) *kind = missing ? RegistryProblem::kMissing : RegistryProblem::kUnreadable;
  return ok;
}

bool resolveRegistry(bool create, Registry* registry, RegistryProblem* kind, std::string* problem) {
  return resolveRegistry(create, kSystemRegistry, registry, kind, problem);
}

std::string socketPathIn(const Registry& registry, const std::string& fileName) {
  std::string path = registry.directory + "/" + fileName;
  if (registry.shared) path += std::string("/") + kSharedSocketName;
  return path;
}

bool encodeInstanceName(const std::string& instance, std::string* fileName) {
  if (instance.empty() || instance == "." || instance == "..") return false;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(instance.size());
  for (char ch : instance) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (keptByte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  *fileName = std::move(out);
  return true;
}

bool decodeInstanceName(const std::string& fileName, std::string* instance) {
  std::string out;
  out.reserve(fileName.size());
  for (size_t i = 0; i < fileName.size(); ++i) {
    if (fileName[i] != '%') {
      out.push_back(fileName[i]);
      continue;
    }
    if (i + 2 >= fileName.size()) return false;
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    int high = hex(fileName[i + 1]);
    int low = hex(fileName[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Only the one spelling encodeInstanceName makes: no kept byte escaped, nothing else kept.
  std::string again;
  if (!encodeInstanceName(out, &again) || again != fileName) return false;
  *instance = std::move(out);
  return true;
}

}  // namespace socket_transport
}  // namespace binder_host
