#include "process_counts.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace binder_test {
namespace {

// What /proc/<pid>/task/<tid>/syscall says: the number of the system call the thread sleeps
// in and its first two arguments, or number -1 while it runs (or when the file cannot be read:
// the kernel lets a process read its own threads' and its children's).
struct SyscallState {
  long number = -1;
  unsigned long long args[2] = {0, 0};
};

SyscallState syscallState(pid_t pid, pid_t tid) {
  std::ifstream syscallFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                            "/syscall");
  SyscallState state;
  std::string number;
  std::string arg0;
  std::string arg1;
  if (!(syscallFile >> number >> arg0 >> arg1)) return state;  // "running"
  try {
    state.number = std::stol(number);
    state.args[0] = std::stoull(arg0, nullptr, 16);
    state.args[1] = std::stoull(arg1, nullptr, 16);
  } catch (const std::exception&) {
    state.number = -1;
  }
  return state;
}

long currentSyscall(pid_t pid, pid_t tid) {
  return syscallState(pid, tid).number;
}

// The numbers the kernel shows for a thread that sleeps in each way a peer's wait can sleep.
// Natively they are this build's SYS_* numbers; under a user-mode emulator (qemu-user running
// an aarch64 build on an x86-64 kernel) the kernel shows the emulator's own system calls, with
// the host's numbers. So they are learnt, not assumed: a thread is made to sleep in each call,
// the number shown for it is read, and the thread is woken again.
struct WaitNumbers {
  long read = -1;
  std::vector<long> io;  // read, write, send, receive and poll, as shown
};

// The first argument of each probe's call is a descriptor made for it, the second one of the
// polls their count of entries (kPollEntries), so that no other sleep of the thread (its start,
// a lock of the emulator) is taken for the call.
constexpr unsigned long long kPollEntries = 3;

// Runs `sleeper` on a thread, waits until the kernel shows it asleep in a system call whose
// first or second argument is `mark`, returns that call's number and wakes it with `wake`.
long shownNumber(unsigned long long mark, bool markIsSecond, const std::function<void()>& sleeper,
                 const std::function<void()>& wake) {
  std::atomic<pid_t> tid{0};
  std::thread thread([&] {
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    sleeper();
  });
  long number = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number < 0 && std::chrono::steady_clock::now() < deadline) {
    if (tid.load() != 0) {
      SyscallState state = syscallState(getpid(), tid.load());
      if (state.number >= 0 && state.args[markIsSecond ? 1 : 0] == mark) number = state.number;
    }
    if (number < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  wake();
  thread.join();
  return number;
}

// Fills the send side of `fd` until a blocking write would wait.
void fill(int fd) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::vector<char> bytes(65536, 'x');
  while (write(fd, bytes.data(), bytes.size()) > 0) {
  }
  while (write(fd, bytes.data(), 1) > 0) {
  }
  fcntl(fd, F_SETFL, flags);
}

void drain(int fd) {
  std::vector<char> bytes(65536);
  while (recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT) > 0) {
  }
}

WaitNumbers learnWaitNumbers() {
  WaitNumbers numbers;
  char byte = 0;
  auto fdMark = [](int fd) { return static_cast<unsigned long long>(fd); };
  auto learn = [&](unsigned long long mark, bool second, const std::function<void()>& sleeper,
                   const std::function<void()>& wake) {
    long number = shownNumber(mark, second, sleeper, wake);
    if (number >= 0) numbers.io.push_back(number);
    return number;
  };
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return numbers;
  numbers.read = learn(
      fdMark(pair[0]), false, [&] { (void)!read(pair[0], &byte, 1); },
      [&] { (void)!write(pair[1], "r", 1); });
  learn(
      fdMark(pair[0]), false, [&] { recv(pair[0], &byte, 1, 0); },
      [&] { (void)!write(pair[1], "r", 1); });
  learn(
      fdMark(pair[0]), false,
      [&] {
        iovec io{&byte, 1};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        recvmsg(pair[0], &message, 0);
      },
      [&] { (void)!write(pair[1], "r", 1); });
  fill(pair[1]);
  learn(
      fdMark(pair[1]), false, [&] { (void)!write(pair[1], "w", 1); }, [&] { drain(pair[0]); });
  fill(pair[1]);
  learn(
      fdMark(pair[1]), false, [&] { send(pair[1], "w", 1, 0); }, [&] { drain(pair[0]); });
  fill(pair[1]);
  learn(
      fdMark(pair[1]), false,
      [&] {
        char w = 'w';
        iovec io{&w, 1};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        sendmsg(pair[1], &message, 0);
      },
      [&] { drain(pair[0]); });
  drain(pair[0]);
  pollfd entries[kPollEntries] = {{pair[0], POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
  learn(
      kPollEntries, true, [&] { poll(entries, kPollEntries, -1); },
      [&] { (void)!write(pair[1], "p", 1); });
  drain(pair[0]);
  learn(
      kPollEntries, true, [&] { ppoll(entries, kPollEntries, nullptr, nullptr); },
      [&] { (void)!write(pair[1], "p", 1); });
  close(pair[0]);
  close(pair[1]);
  // A binder driver's wait (BINDER_WRITE_READ) cannot be made without a driver; only a native
  // build meets one (an emulator has none to offer), so this build's number stands for it.
  numbers.io.push_back(SYS_ioctl);
  return numbers;
}

const WaitNumbers& waitNumbers() {
  static const WaitNumbers numbers = learnWaitNumbers();
  return numbers;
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

bool processGone(pid_t pid) {
  char state = stateIn("/proc/" + std::to_string(pid) + "/stat");
  return state == 0 || state == 'Z';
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
  if (number < 0) return false;
  for (long waiting : waitNumbers().io) {
    if (number == waiting) return true;
  }
  return false;
}

bool mainThreadBlockedInRead(pid_t pid) {
  long number = currentSyscall(pid, pid);
  return number >= 0 && number == waitNumbers().read;
}

bool runsUnderEmulation() {
  return waitNumbers().read != SYS_read;
}

bool residentMemoryIsItsOwn(const char* bound) {
  if (!runsUnderEmulation()) return true;
  std::cout << "not checked: " << bound
            << " (under a user-mode emulator a process's resident memory includes the"
               " emulator's: its translated code and what it keeps of every thread that ended)"
            << std::endl;
  return false;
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
