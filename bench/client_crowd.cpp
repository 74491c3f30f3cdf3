// Client processes of the capacity benchmark.
#include "client_crowd.h"

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {
namespace {

// Nothing is ever written to the control pipe, so the only event poll can report is the hang-up
// once the parent closes the write end; the zero timeout keeps this check from blocking.
bool controlClosed(int control) {
  pollfd watched{control, POLLIN, 0};
  return poll(&watched, 1, 0) > 0;
}

[[noreturn]] void runChild(const std::string& instance, ClientCrowd::Mode mode, int calls,
                           int control, int status, int requests, int answers) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  AIBinder* service = AServiceManager_getService(instance.c_str());
  char found = service != nullptr ? 'y' : 'n';
  // Exactly one byte per child, which the constructor counts; a failed lookup is reported too,
  // before the child exits.
  if (write(status, &found, 1) != 1 || service == nullptr) _exit(1);
  close(status);
  if (mode == ClientCrowd::Mode::kCalling) {
    while (!controlClosed(control)) {
      for (int i = 0; i < 100; ++i) AIBinder_ping(service);
    }
    _exit(0);
  }
  if (mode == ClientCrowd::Mode::kTiming) {
    std::vector<double> us(static_cast<size_t>(calls));
    char request;
    // Each byte starts one round; closing the request pipe makes read return 0 and ends the child.
    while (read(requests, &request, 1) == 1) {
      for (double& t : us) {
        auto start = std::chrono::steady_clock::now();
        AIBinder_ping(service);
        t = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
      }
      std::sort(us.begin(), us.end());
      char line[64];
      // Indexes into the sorted times: with 20000 calls the median is element 10000 and the 99th
      // percentile element 19800.
      int length = std::snprintf(line, sizeof(line), "%.1f %.1f\n", us[us.size() / 2],
                                 us[us.size() * 99 / 100]);
      if (write(answers, line, static_cast<size_t>(length)) != length) break;
    }
    _exit(0);
  }
  char byte;
  // Blocks until the parent closes its end, retrying only when a signal interrupts the read.
  while (read(control, &byte, 1) < 0 && errno == EINTR) {
  }
  _exit(0);
}

}  // namespace

ClientCrowd::ClientCrowd(const std::string& instance, int count, Mode mode, int calls) {
  int control[2];
  int status[2];
  int requests[2] = {-1, -1};
  int answers[2] = {-1, -1};
  if (pipe2(control, O_CLOEXEC) != 0 || pipe2(status, O_CLOEXEC) != 0) return;
  if (mode == Mode::kTiming &&
      (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)) {
    return;
  }
  for (int i = 0; i < count; ++i) {
    pid_t child = fork();
    if (child == 0) {
      // Only its own ends stay open (3 to 6), so that other crowds' children do not keep this
      // crowd's pipes open, nor this child theirs.
      int keep[] = {control[0], status[1], requests[0], answers[1]};
      // Copies go to 1000 and above first, because a pipe end may already sit on 3 to 6 and the
      // dup2 calls below would overwrite it before it was moved.
      for (int& fd : keep) fd = fd >= 0 ? fcntl(fd, F_DUPFD, 1000) : -1;
      for (int k = 0; k < 4; ++k) {
        if (keep[k] >= 0) {
          dup2(keep[k], 3 + k);
        } else {
          close(3 + k);
        }
      }
      // Also drops the inherited write end of the control pipe; a child holding it would never see
      // the hang-up that ends it.
      close_range(7, ~0U, 0);
      runChild(instance, mode, calls, 3, 4, keep[2] >= 0 ? 5 : -1, keep[3] >= 0 ? 6 : -1);
    }
    if (child > 0) children_.push_back(child);
  }
  close(control[0]);
  // With the parent's copy closed, the read loop below gets end of file instead of hanging if a
  // child dies before answering.
  close(status[1]);
  control_ = control[1];
  if (mode == Mode::kTiming) {
    close(requests[0]);
    close(answers[1]);
    requests_ = requests[1];
    answers_ = answers[0];
  }
  for (size_t i = 0; i < children_.size(); ++i) {
    char found;
    if (read(status[0], &found, 1) != 1) break;
    connected_ += found == 'y';
  }
  close(status[0]);
}

ClientCrowd::~ClientCrowd() {
  end();
}

bool ClientCrowd::time(double* p50Us, double* p99Us) {
  char request = 't';
  if (requests_ < 0 || write(requests_, &request, 1) != 1) return false;
  char line[64] = {};
  size_t got = 0;
  while (got < sizeof(line) - 1) {
    // One byte at a time, so reading stops exactly at the newline that ends the answer.
    ssize_t n = read(answers_, line + got, 1);
    if (n != 1) return false;
    if (line[got++] == '\n') break;
  }
  return std::sscanf(line, "%lf %lf", p50Us, p99Us) == 2;
}

// The pipes must close before the wait, since children exit on the hang-up. Descriptors reset to
// -1 and the emptied list make a second call, such as the destructor's, do nothing.
void ClientCrowd::end() {
  for (int* fd : {&control_, &requests_, &answers_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  for (pid_t child : children_) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  children_.clear();
}

}  // namespace bench
