// Platform threads with asynchronous signals blocked.
#include "seam/platform_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

namespace binder_host {
namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* run(void* argument) {
  std::unique_ptr<Start> start(static_cast<Start*>(argument));
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

bool startPlatformThread(const char* role, std::function<void()> body) {
  char name[16];  // the kernel keeps 15 bytes
  std::snprintf(name, sizeof(name), "binder:%s", role);
  std::unique_ptr<Start> start;
  try {
    start.reset(new Start{name, std::move(body)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kPlatformThreadStackBytes);
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  // A new thread starts with its creator's mask: block here for the moment of creation, so the
  // thread never runs a single instruction with a signal open.
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &blocked, &previous);
  pthread_t thread;
  bool started = pthread_create(&thread, &attributes, run, start.get()) == 0;
  if (started) start.release();  // the thread owns it now
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace binder_host
