// What one thread keeps while it talks to the binder driver: its read buffer with the returns not
// yet handled, the commands it will write next, and the work it defers until no return is half
// handled (dropping references, running death notices).
//
// Threads: each thread has its own; nothing here is shared.
#pragma once

#include <android/binder_ibinder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "command_buffer.h"

namespace binder_host::driver {

class DriverDevice;

struct ThreadState {
  ThreadState() : in(256) {}
  ~ThreadState();
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

  const DriverDevice* device = nullptr;  // set once the thread has talked to the driver
  std::vector<uint8_t> in;
  size_t inPos = 0;
  size_t inSize = 0;
  CommandBuffer out;
  bool looper = false;              // this thread is one of the pool's
  bool monitor = false;             // this thread is the monitor (see DriverProcess)
  std::vector<AIBinder*> releases;  // local binders whose driver reference went
  std::vector<AIBinder*> deaths;    // proxies whose object died
};

}  // namespace binder_host::driver
