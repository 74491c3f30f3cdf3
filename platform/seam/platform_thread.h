// The threads the platform starts for itself: session, accept and one-way threads of the socket
// transport, looper and notification threads of the driver transport.
//
// They run with every asynchronous signal blocked, whatever the mask of the thread that starts
// them: a process-directed signal (SIGTERM, SIGINT, SIGCHLD, a timer's SIGALRM) then goes to a
// thread of the application, which expects it there (a sigwait loop, a handler that touches
// its own state), never to a binder thread in the middle of a call. Signals that a fault
// raises in the thread itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) stay
// unblocked, so a crash is still reported where it happens.
//
// Each is named "binder:<role>" (see /proc/<pid>/task/*/comm), so it can be told apart from
// the application's threads.
//
// Each has a stack of kPlatformThreadStackBytes, as binder threads have on Android, where the
// service's own code runs on them too. A stack below the 2 MiB of a huge page also never gets
// one: with transparent huge pages "always", kernels before 6.7 give a thread stack of the
// C library's default 8 MiB a whole 2 MiB page as soon as its top is touched, and a service with
// forty idle channel threads held some 12 MiB more that way.
//
// Threads: any thread may start one.
#pragma once

#include <cstddef>
#include <functional>

namespace binder_host {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' instrumentation takes several times the stack of a plain build.
constexpr size_t kPlatformThreadStackBytes = 4 * 1024 * 1024;
#else
constexpr size_t kPlatformThreadStackBytes = 1024 * 1024;
#endif

// Starts `body` on a detached thread with the mask above, named "binder:<role>" (at most 8
// bytes of role are kept); false if no thread could be made.
bool startPlatformThread(const char* role, std::function<void()> body);

}  // namespace binder_host
