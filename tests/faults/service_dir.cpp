#include "service_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace sc_test {

ServiceDir::ServiceDir() {
  char pattern[] = "/tmp/sc-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  chmod(path_.c_str(), 0700);
  setenv("BINDER_SERVICE_DIR", path_.c_str(), 1);
}

ServiceDir::~ServiceDir() {
  removeTree(path_);
}

std::string ServiceDir::socketIn(const std::string& dir, const std::string& instance) {
  std::string file = dir + "/" + instance;
  struct stat info;
  if (lstat(file.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return "";
  return file;
}

void removeTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::string> entries;
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(path + "/" + name);
      }
      closedir(dir);
    }
    for (const std::string& entry : entries) removeTree(entry);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace sc_test
