// Fixed thread placement for the pair of measurements whose ratio is a target: our small call and
// the raw ping-pong of the same bytes run with the calling and the serving thread pinned to one
// CPU, the same for both. Every wake-up is then the same switch between two threads on one CPU,
// so the ratio compares the work of the two paths and not where the scheduler happened to put
// each pair; across CPUs a wake-up on this virtual machine costs several times more when the
// other CPU has stopped polling (see bench/notes.md).
//
// Threads: every function acts on the calling thread only.
#pragma once

namespace bench {

struct PinnedPair {
  int client_cpu = -1;
  int server_cpu = -1;
};

// The CPU this process may run on that was idle longest over 200 ms at the first call, for both
// threads; the same for the rest of the process's life.
PinnedPair pinnedPair();

// Pins the calling thread to `cpu`, or, with -1, lets it run on every CPU the process was started
// with again. False when the kernel refuses.
bool pinCallingThread(int cpu);

// Pins the calling thread for its lifetime and lets it run everywhere again at the end.
class ScopedPin {
 public:
  explicit ScopedPin(int cpu) : ok_(pinCallingThread(cpu)) {}
  ~ScopedPin() { pinCallingThread(-1); }
  ScopedPin(const ScopedPin&) = delete;
  ScopedPin& operator=(const ScopedPin&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace bench
