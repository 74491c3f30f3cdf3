/*
 * Takes descriptor, thread and memory readings of a process from /proc, and waits for them or for
 * a caller's condition. settledStats compares repeated readProcessStats samples, while eventually
 * reruns a predicate; both sleep 20 ms between tries and use the steady clock, so wall-clock
 * changes do not move their deadlines. Nothing is kept between calls.
 */
#include "process_stats.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace sc_test {

// A process that is gone raises no error: fields that could not be read keep their ProcessStats
// defaults.
ProcessStats readProcessStats(pid_t pid) {
  ProcessStats stats;
  std::string base = "/proc/" + std::to_string(pid);
  if (DIR* dir = opendir((base + "/fd").c_str())) {
    int count = 0;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    // Listing our own descriptors counts the directory's descriptor too.
    stats.descriptors = pid == getpid() ? count - 1 : count;
  }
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
    // Memory is not compared, so drift in it does not restart the quiet period.
    if (now.descriptors != stable.descriptors || now.threads != stable.threads) {
      stable = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >= quiet) {
      stable.rssKiB = now.rssKiB;
      break;
    }
  }
  // Also reached at the limit, so counts that never settled are returned without any sign of it.
  return stable;
}

bool threadBlockedInIo(pid_t tid) {
  // The tid must be a thread of this process; once it has ended, the read fails and the answer is
  // false.
  std::ifstream syscallFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(syscallFile >> number)) return false;  // "running"
  static const long kWaiting[] = {
      SYS_read, SYS_write, SYS_sendmsg, SYS_recvmsg, SYS_sendto, SYS_recvfrom, SYS_ppoll,
#ifdef SYS_poll
      SYS_poll,
#endif
  };
  for (long waiting : kWaiting) {
    if (number == waiting) return true;
  }
  return false;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Checked before the deadline, so done runs at least once even with a zero limit.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace sc_test
