#include "call_timeout.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "command_line.h"

namespace binder_tool {
namespace {

// Written once before the timer starts; the handler only reads it.
char gMessage[4096];
size_t gLength = 0;
int gFd = STDERR_FILENO;

void onTimeout(int) {
  size_t done = 0;
  while (done < gLength) {
    ssize_t n = ::write(gFd, gMessage + done, gLength - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::_exit(kExitTimeout);
}

}  // namespace

void armTimeout(uint32_t ms, const std::string& message, bool toStdout) {
  if (ms == 0) return;
  gLength = std::min(message.size(), sizeof(gMessage));
  std::memcpy(gMessage, message.data(), gLength);
  gFd = toStdout ? STDOUT_FILENO : STDERR_FILENO;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onTimeout;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  // Whichever thread takes the signal, the handler does the same; this one must not block it.
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  itimerval timer;
  std::memset(&timer, 0, sizeof(timer));
  timer.it_value.tv_sec = ms / 1000;
  timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

void disarmTimeout() {
  itimerval timer;
  std::memset(&timer, 0, sizeof(timer));
  setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace binder_tool
