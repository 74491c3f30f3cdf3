/*
 * Makes a uniquely named directory and deletes trees depth first; the destructor applies the same
 * recursive removal to the constructor's result, and does nothing when creation failed.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace binder_test {

TempDir::TempDir(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    ADD_FAILURE() << "mkdtemp(" << pattern << ") failed";
    return;
  }
  path_ = pattern;
  chmod(path_.c_str(), 0700);
}

TempDir::~TempDir() {
  if (!path_.empty()) removeTree(path_);
}

void removeTree(const std::string& path) {
  struct stat info;
  // lstat does not follow symbolic links, so a link is unlinked itself and its target stays.
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    unlink(path.c_str());
    return;
  }
  // A test may have left the directory without search permission for its owner.
  chmod(path.c_str(), 0700);
  // Collecting the entries first closes the stream before recursing, so a deep tree does not hold
  // one descriptor per level.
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
}

}  // namespace binder_test
