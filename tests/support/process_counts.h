// What a process holds and where it stands, read from /proc: open descriptors, threads and
// resident memory; whether it is stopped, has ended, sleeps in a system call or has a signal
// pending; and waiting for a condition with a bound. Used to show that nothing leaked, that a peer
// gave back what a session made it take, and to act on a process only once it is where a test
// needs it.
//
// Threads: plain functions; any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace binder_test {

// This process's open descriptors (not counting the one that lists them), or -1.
int openFdCount();

// This process's threads, or -1.
int threadCount();

struct ProcessStats {
  int descriptors = -1;  // entries of /proc/<pid>/fd
  int threads = -1;      // "Threads:" of /proc/<pid>/status
  long rssKiB = -1;      // "VmRSS:" of /proc/<pid>/status
};

// -1 fields when the process cannot be read.
ProcessStats readProcessStats(pid_t pid);

std::string describe(const ProcessStats& stats);

// True once every thread of `pid` is stopped. kill(SIGSTOP) only starts the stop: a busy machine
// may leave the threads of the process running for a while after it returned.
bool processStopped(pid_t pid);

// True once `pid`, a child of this process, has ended and waits to be reaped.
bool processEnded(pid_t pid);

// True once `pid`, whoever's child it is, has ended: reaped already, or waiting to be.
bool processGone(pid_t pid);

// True while `signal` was sent to `pid` and not yet taken by it. Once false the process has taken
// it (its handler runs or has run), so the same signal sent again is delivered on its own instead
// of being merged into the first.
bool signalPending(pid_t pid, int signal);

// Descriptor and thread counts of `pid` once they stop changing: the first reading that equals
// the readings over the following `quiet` period (bounded by `limit`). Used after peers leave,
// since a process releases their sessions on its own threads. The default quiet period outlasts
// the platform's longest idle linger (a serving thread ends a second after its last call), so a
// count read while such a thread still waits out its second is not taken as settled.
ProcessStats settledStats(pid_t pid,
                          std::chrono::milliseconds quiet = std::chrono::milliseconds(1500),
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// True while thread `tid` of this process sleeps in a read, write, send, receive, poll or ioctl
// system call: how a test knows that a call really waits on its peer, without timing anything.
bool threadBlockedInIo(pid_t tid);

// True while the main thread of `pid` (this process or a child of it) sleeps in a read system
// call: how a test knows that a program waits for its input.
//
// Both know the system call numbers the kernel shows for such sleeps by making a thread sleep
// in each once (the first call takes a few milliseconds), so they hold natively and under a
// user-mode emulator alike, where the kernel shows the emulator's calls with the host's numbers.
bool mainThreadBlockedInRead(pid_t pid);

// True when this process runs under a user-mode emulator (qemu-user): the kernel shows another
// number for a read than this build's.
bool runsUnderEmulation();

// Whether a bound on resident memory of this process or one it started says something of what
// that process holds: false under a user-mode emulator, whose own memory is counted in, and
// then it prints that `bound` is not checked and why.
bool residentMemoryIsItsOwn(const char* bound);

// Polls `condition` until it holds or `limit` passes (a bound against a hang, not a
// measurement: some release work happens on the other side's own threads after a peer goes).
// Returns the last answer.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace binder_test
