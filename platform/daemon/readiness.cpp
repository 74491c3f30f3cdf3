/*
 * Parses the readiness options, forks if asked to, and later reports that the process serves.
 * ReadinessOptions carries the state between these steps: in the child, startInBackground puts the
 * write end of a pipe into readyFd, and notifyReady writes its line there just as it does for a
 * descriptor given with --ready-fd. So the calls go in the order parse, startInBackground,
 * notifyReady, on the same options object.
 */
#include "readiness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef SC_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace binder_daemon {
namespace {

bool parseFd(const char* text, int* fd) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  // Empty text leaves end at text and "7x" leaves it at the x, so both fail; the cap of 1048576
  // keeps the cast to int lossless.
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1 << 20) return false;
  *fd = static_cast<int>(value);
  return true;
}

}  // namespace

bool parseReadinessOption(int argc, char** argv, int* i, ReadinessOptions* options,
                          std::string* error) {
  const char* arg = argv[*i];
  if (std::strcmp(arg, "--background") == 0) {
    options->background = true;
  } else if (std::strcmp(arg, "--ready-fd") == 0) {
    int fd = -1;
    if (*i + 1 >= argc || !parseFd(argv[++*i], &fd)) {
      *error = "--ready-fd needs a descriptor number";
      // True with *error set means the option was recognised but is bad, so the caller has to
      // check *error too.
      return true;
    }
    if (fd <= STDERR_FILENO || fcntl(fd, F_GETFD) < 0) {
      *error = "--ready-fd " + std::to_string(fd) + " is not an open descriptor above 2";
      return true;
    }
    options->readyFd = fd;
    // Not passed on to what this program may start.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  } else {
    return false;
  }
  if (options->background && options->readyFd >= 0) {
    *error = "--background and --ready-fd exclude each other";
  }
  return true;
}

const char* readinessUsage() {
  return "  --ready-fd N     write \"ready <pid>\" to descriptor N once serving, then close it\n"
         "  --background     return (exit 0) once serving and go on serving in a child\n"
         "                   process; exit 1 if it could not start\n";
}

bool startInBackground(ReadinessOptions* options) {
  if (!options->background) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    return false;
  }
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    setsid();
    // Standard output and error stay as given (a log file); input is nobody's.
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      close(null);
    }
    options->readyFd = fds[1];
    return true;
  }
  // While the parent kept its own write end open, read() could not see end of file, and a child
  // that died early would leave it blocked.
  close(fds[1]);
  char line[64];
  ssize_t n;
  while ((n = read(fds[0], line, sizeof(line))) < 0 && errno == EINTR) {
  }
  close(fds[0]);
  // A line such as "ready 4242\n" gives n = 11 and exit 0; a child that ended first gives n = 0
  // and exit 1.
  const bool ready = n >= 6 && std::strncmp(line, "ready ", 6) == 0;
  std::fflush(nullptr);
  _exit(ready ? 0 : 1);
}

void notifyReady(const ReadinessOptions& options, const std::string& status) {
#ifdef SC_HAVE_SYSTEMD
  sd_notifyf(0, "READY=1\nSTATUS=%s\nMAINPID=%d", status.c_str(), static_cast<int>(getpid()));
#else
  (void)status;
#endif
  if (options.readyFd >= 0) {
    const std::string line = "ready " + std::to_string(getpid()) + "\n";
    ssize_t n;
    while ((n = write(options.readyFd, line.data(), line.size())) < 0 && errno == EINTR) {
    }
    close(options.readyFd);
  }
}

void notifyStopping() {
#ifdef SC_HAVE_SYSTEMD
  sd_notify(0, "STOPPING=1");
#endif
}

bool systemdNotifyBuiltIn() {
#ifdef SC_HAVE_SYSTEMD
  return true;
#else
  return false;
#endif
}

}  // namespace binder_daemon
