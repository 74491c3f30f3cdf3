/*
 * Starts a program with fork and exec, gathers what it writes through pipes and reaps it. start
 * sets up the child and hands the read ends to a ChildProcess. All reading of standard output goes
 * through pump, which appends to out_; readLine, waitForLine and waitForText loop over it and
 * search that buffer, each against a deadline fixed on entry. wait stores the status and sets
 * reaped_, after which neither kill nor the destructor signals the pid again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace binder_test {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env,
                                                  ChildStderr stderrTo) {
  // Everything the child needs is built before fork: between fork and exec only
  // async-signal-safe calls are made.
  std::vector<std::string> environment;
  // Copies the inherited variables except those that env names, so an override does not stand
  // beside the old value: with PATH=/x in env, the inherited PATH is left out and PATH=/x is
  // appended below.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable(*entry);
    std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const std::string& extra : env) {
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    }
    if (!replaced) environment.push_back(variable);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment)
    envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  int outPipe[2];
  // Close-on-exec keeps the pipe ends out of the executed program, and out of others this process
  // starts meanwhile; a stray write end would hold back the end of output.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return nullptr;
  int errPipe[2] = {-1, -1};
  if (stderrTo == ChildStderr::kCollect && pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return nullptr;
  }
  pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return nullptr;
  }
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy.
    if (dup2(outPipe[1], STDOUT_FILENO) < 0) _exit(126);
    if (errPipe[1] >= 0 && dup2(errPipe[1], STDERR_FILENO) < 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent gives up its write ends, or its reads would never see the end of output even after
  // the child is gone.
  close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, outPipe[0], errPipe[0]));
}

ChildProcess::~ChildProcess() {
  if (!reaped_.load()) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (output_ >= 0) close(output_);
  if (errors_ >= 0) close(errors_);
}

void ChildProcess::readErrors() {
  char chunk[4096];
  ssize_t got = read(errors_, chunk, sizeof chunk);
  if (got > 0) {
    err_.append(chunk, static_cast<size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    close(errors_);
    errors_ = -1;
  }
}

bool ChildProcess::pump(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (output_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};  // poll skips a negative fd
    // The time left is worked out anew in each round, so interruptions and standard error traffic
    // cannot stretch the limit. The 24 hours that wait passes are 86400000 ms and fit an int.
    int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read is
    // what finds its end.
    if (errors_ >= 0 && fds[1].revents != 0) readErrors();
    if (fds[0].revents != 0) {
      char chunk[4096];
      ssize_t got = read(output_, chunk, sizeof chunk);
      if (got > 0) {
        out_.append(chunk, static_cast<size_t>(got));
        return true;
      }
      if (got == 0 || errno != EINTR) {
        close(output_);
        output_ = -1;
        return false;
      }
    }
  }
}

bool ChildProcess::readLine(std::string* line, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // With "ab\ncd" in out_, the first call gives "ab" and moves lineStart_ to 3; "cd" is held
    // back until its newline arrives.
    size_t newline = out_.find('\n', lineStart_);
    if (newline != std::string::npos) {
      *line = out_.substr(lineStart_, newline - lineStart_);
      lineStart_ = newline + 1;
      return true;
    }
    if (!pump(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()))) {
      return false;
    }
  }
}

bool ChildProcess::waitForLine(const std::string& prefix, std::string* line,
                               std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readLine(line, left)) return false;
    if (line->compare(0, prefix.size(), prefix) == 0) return true;
  }
}

bool ChildProcess::waitForText(const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Searches the whole buffer again after each read, so a text split between two reads is found;
  // lines already taken by readLine count too, and lineStart_ stays put.
  while (out_.find(text) == std::string::npos) {
    if (!pump(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()))) {
      return out_.find(text) != std::string::npos;
    }
  }
  return true;
}

void ChildProcess::kill(int signal) {
  if (!reaped_.load()) ::kill(pid_, signal);
}

int ChildProcess::wait() {
  if (reaped_.load()) return status_;
  // Without collected standard error nothing is drained here, so a caller expecting much output
  // has to read it first, as runToEnd does.
  if (errors_ >= 0) {
    // Both outputs to their end, so that a child writing much cannot block on a full pipe.
    while (output_ >= 0 && pump(std::chrono::hours(24))) {
    }
    while (errors_ >= 0) readErrors();
  }
  while (waitpid(pid_, &status_, 0) < 0) {
    if (errno != EINTR) break;
  }
  reaped_.store(true);
  return status_;
}

std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  return "status " + std::to_string(status);
}

int exitCode(int status) {
  // A -1 from runToEnd has its low seven bits set, so it does not count as an exit and stays -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, env);
  if (child == nullptr) return -1;
  std::string line;
  while (child->readLine(&line)) {
  }
  return child->wait();
}

}  // namespace binder_test
