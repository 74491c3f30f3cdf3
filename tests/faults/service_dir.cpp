/*
 * Publishes the directory through the environment and looks up socket files in a directory by
 * name.
 */
#include "service_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace sc_test {

ServiceDir::ServiceDir() {
  setenv("BINDER_SERVICE_DIR", path().c_str(), 1);
}

std::string ServiceDir::socketIn(const std::string& dir, const std::string& instance) {
  std::string file = dir + "/" + instance;
  struct stat info;
  // lstat does not follow symlinks, so a link to a socket gives "".
  if (lstat(file.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return "";
  return file;
}

}  // namespace sc_test
