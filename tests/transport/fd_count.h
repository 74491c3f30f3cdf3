// Counting this process's open descriptors, to show that nothing leaked.
#pragma once

#include <dirent.h>

namespace transport_test {

inline int openFdCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory stream itself
}

}  // namespace transport_test
