/*
 * Scans the kernel's status text for a process line by line until the VmRSS figure parses, and
 * gives -1 when the file cannot be opened or has no such line.
 */
#include "process_memory.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

int64_t residentKiB(pid_t pid) {
  std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return -1;
  char line[256];
  int64_t kib = -1;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    long long value = 0;
    if (std::strncmp(line, "VmRSS:", 6) == 0 && std::sscanf(line + 6, "%lld", &value) == 1) {
      kib = value;
      break;
    }
  }
  std::fclose(file);
  return kib;
}

}  // namespace bench
