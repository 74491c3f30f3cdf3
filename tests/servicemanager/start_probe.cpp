// A program binder-servicemanager's starter runs in its tests: it writes what it was started
// with to the file $START_PROBE_REPORT (made whole at once: written beside it, then renamed), one
// "<key> <value>" a line: pid, sid, uid, gid, each supplementary group, each argument and each
// environment entry (hex, so that any byte survives), each open descriptor, what descriptor 0
// is, how many signals are blocked and which are ignored. With START_PROBE_HOLD=1 it then waits
// until a signal ends it; else it exits with status 0.
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* reportPath = std::getenv("START_PROBE_REPORT");
  if (reportPath == nullptr) return 2;
  std::string report;
  auto line = [&](const std::string& key, const std::string& value) {
    report += key + " " + value + "\n";
  };
  line("pid", std::to_string(getpid()));
  line("sid", std::to_string(getsid(0)));
  line("uid", std::to_string(getuid()));
  line("gid", std::to_string(getgid()));
  std::vector<gid_t> groups(256);
  int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) line("group", std::to_string(groups[static_cast<size_t>(i)]));
  for (int i = 0; i < argc; ++i) line("arg", hex(argv[i]));
  for (char** entry = environ; *entry != nullptr; ++entry) line("env", hex(*entry));
  // Descriptors are listed before the report file is opened.
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != dirfd(fds)) line("fd", entry->d_name);
    }
    closedir(fds);
  }
  char target[256] = {};
  ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
  line("stdin", n > 0 ? std::string(target, static_cast<size_t>(n)) : "none");
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  int blockedCount = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&blocked, sig) == 1) ++blockedCount;
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      line("ignored", std::to_string(sig));
    }
  }
  line("blocked", std::to_string(blockedCount));

  std::string partial = std::string(reportPath) + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return 3;
  bool written = std::fwrite(report.data(), 1, report.size(), out) == report.size();
  if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), reportPath) != 0) return 3;
  const char* hold = std::getenv("START_PROBE_HOLD");
  if (hold != nullptr && std::string(hold) == "1") {
    for (;;) pause();
  }
  return 0;
}
