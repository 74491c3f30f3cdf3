// Platform threads with asynchronous signals blocked.
#include "seam/platform_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

namespace binder_host {

bool startPlatformThread(const char* role, std::function<void()> body) {
  char name[16];  // the kernel keeps 15 bytes
  std::snprintf(name, sizeof(name), "binder:%s", role);
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  // A new thread starts with its creator's mask: block here for the moment of creation, so the
  // thread never runs a single instruction with a signal open.
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  bool started = true;
  try {
    std::thread([name = std::string(name), body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.c_str());
      body();
    }).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace binder_host
