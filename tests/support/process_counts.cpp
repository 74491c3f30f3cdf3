#include "process_counts.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace binder_test {
namespace {

// The system call thread `tid` of process `pid` sleeps in, or -1 while it runs (or when the
// file cannot be read: the kernel lets a process read its own threads' and its children's).
long currentSyscall(pid_t pid, pid_t tid) {
  std::ifstream syscallFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                            "/syscall");
  long number = -1;
  if (!(syscallFile >> number)) return -1;  // "running"
  return number;
}

int countEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int openFdCount() {
  int count = countEntries("/proc/self/fd");
  return count < 0 ? -1 : count - 1;  // the directory stream itself
}

int threadCount() {
  return countEntries("/proc/self/task");
}

ProcessStats readProcessStats(pid_t pid) {
  ProcessStats stats;
  std::string base = "/proc/" + std::to_string(pid);
  int descriptors = countEntries(base + "/fd");
  // Listing our own descriptors counts the directory's descriptor too.
  if (descriptors >= 0) stats.descriptors = pid == getpid() ? descriptors - 1 : descriptors;
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "Threads:") fields >> stats.threads;
    if (key == "VmRSS:") fields >> stats.rssKiB;
  }
  return stats;
}

std::string describe(const ProcessStats& stats) {
  return std::to_string(stats.descriptors) + " descriptors, " + std::to_string(stats.threads) +
         " threads, " + std::to_string(stats.rssKiB) + " KiB resident";
}

ProcessStats settledStats(pid_t pid, std::chrono::milliseconds quiet,
                          std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  ProcessStats stable = readProcessStats(pid);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ProcessStats now = readProcessStats(pid);
    if (now.descriptors != stable.descriptors || now.threads != stable.threads) {
      stable = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      stable.rssKiB = now.rssKiB;
      break;
    }
  }
  return stable;
}

bool threadBlockedInIo(pid_t tid) {
  long number = currentSyscall(getpid(), tid);
  static const long kWaiting[] = {
      SYS_read, SYS_write, SYS_sendmsg, SYS_recvmsg, SYS_sendto, SYS_recvfrom, SYS_ppoll, SYS_ioctl,
#ifdef SYS_poll
      SYS_poll,
#endif
  };
  for (long waiting : kWaiting) {
    if (number == waiting) return true;
  }
  return false;
}

bool mainThreadBlockedInRead(pid_t pid) {
  return currentSyscall(pid, pid) == SYS_read;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace binder_test
