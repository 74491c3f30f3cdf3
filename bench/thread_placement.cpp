#include "thread_placement.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {
namespace {

// The CPUs the process was started with, read once.
const cpu_set_t& startingCpus() {
  static const cpu_set_t cpus = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
    }
    return set;
  }();
  return cpus;
}

// Idle time of every CPU so far, in clock ticks (/proc/stat), by CPU number.
std::map<int, long long> idleTicks() {
  std::map<int, long long> idle;
  std::ifstream stat("/proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    int cpu = -1;
    long long user, nice, system, idleTime;
    if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld", &cpu, &user, &nice, &system,
                    &idleTime) == 5) {
      idle[cpu] = idleTime;
    }
  }
  return idle;
}

// The CPUs of `allowed`, the one idle longest over the next 200 ms first. On a machine shared
// with other work a pinned pair is best put where that work is not.
std::vector<int> idlestCpus(const cpu_set_t& allowed) {
  std::map<int, long long> before = idleTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::map<int, long long> after = idleTicks();
  std::vector<std::pair<long long, int>> ranked;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    long long idle = after.count(cpu) && before.count(cpu) ? after[cpu] - before[cpu] : 0;
    ranked.emplace_back(-idle, cpu);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<int> cpus;
  for (const auto& [negativeIdle, cpu] : ranked) cpus.push_back(cpu);
  return cpus;
}

}  // namespace

PinnedPair pinnedPair() {
  // Chosen once per process, so that every pinned measurement of a run uses the same CPU.
  static const PinnedPair pair = [] {
    std::vector<int> cpus = idlestCpus(startingCpus());
    PinnedPair chosen;
    if (cpus.empty()) return chosen;
    chosen.client_cpu = cpus[0];
    chosen.server_cpu = cpus[0];
    return chosen;
  }();
  return pair;
}

bool pinCallingThread(int cpu) {
  cpu_set_t set;
  if (cpu < 0) {
    set = startingCpus();
  } else {
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
  }
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

}  // namespace bench
