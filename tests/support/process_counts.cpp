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

// The state letter of a process or thread from its stat file, or 0 when it is gone. The state
// follows the command name, which is in parentheses and may hold anything.
char stateIn(const std::string& statPath) {
  std::ifstream stat(statPath);
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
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

bool signalPending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    std::string mask;
    fields >> key >> mask;
    // Signals sent to the process (ShdPnd) or to its main thread (SigPnd), as hexadecimal sets.
    if ((key == "ShdPnd:" || key == "SigPnd:") &&
        ((std::stoull(mask, nullptr, 16) >> (signal - 1)) & 1) != 0) {
      return true;
    }
  }
  return false;
}

bool processStopped(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool stopped = true;
  int threads = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char state = stateIn(tasks + "/" + entry->d_name + "/stat");
    if (state == 0) continue;  // the thread ended
    ++threads;
    if (state != 'T') stopped = false;
  }
  closedir(dir);
  return stopped && threads > 0;
}

bool processEnded(pid_t pid) {
  return stateIn("/proc/" + std::to_string(pid) + "/stat") == 'Z';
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
