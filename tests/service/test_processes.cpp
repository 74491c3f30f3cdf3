#include "test_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace securecamera_test {

namespace {

struct DirectoryOwner {
  std::string path;
  ~DirectoryOwner() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& serviceDirectory() {
  static DirectoryOwner dir;
  if (dir.path.empty()) {
    char templ[] = "/tmp/securecamera-test-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    dir.path = templ;
    setenv("BINDER_SERVICE_DIR", dir.path.c_str(), 1);
  }
  return dir.path;
}

std::string uniqueInstance(const std::string& prefix) {
  static int counter = 0;
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  serviceDirectory();
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.push_back(*e);
  for (const std::string& extra : env) envStrings.push_back(extra);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    wait();
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void ChildProcess::drain(bool block) {
  while (outFd_ >= 0 || errFd_ >= 0) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};  // poll skips negative fds
    int n = poll(fds, 2, block ? -1 : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof(buf));
      if (got > 0) {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? outFd_ : errFd_) = -1;
      }
    }
  }
}

bool ChildProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (out_.find(text) == std::string::npos) {
    if (outFd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof(buf));
      if (got > 0) {
        (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        (i == 0 ? outFd_ : errFd_) = -1;
      }
    }
  }
  return true;
}

void ChildProcess::signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

int ChildProcess::wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    drain(true);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status_;
}

int ChildProcess::exitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildProcess child(argv, env);
  RunResult r;
  if (!child.started()) return r;
  r.exitCode = ChildProcess::exitCode(child.wait());
  r.out = child.out();
  r.err = child.err();
  return r;
}

ServiceProcess::ServiceProcess(const std::string& instance, const std::vector<std::string>& args,
                               const std::string& binary)
    : instance_(instance), process_([&] {
        std::vector<std::string> argv = {binary.empty() ? SECURECAMERA_SERVICE_BINARY : binary,
                                         "--instance", instance};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }()) {
  ready_ = process_.started() && process_.waitForLine("serving");
}

ServiceProcess::~ServiceProcess() {
  if (!stopped_) stop(SIGTERM);
}

int ServiceProcess::stop(int sig) {
  stopped_ = true;
  process_.signal(sig);
  return ChildProcess::exitCode(process_.wait());
}

}  // namespace securecamera_test
