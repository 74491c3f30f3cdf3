// At most one log line a second for one kind of event, so that a peer that keeps causing it (a
// refused client that keeps knocking, a service out of descriptors whose clients keep asking)
// cannot flood the log or spend the process's time on writing it.
//
// Threads: any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace binder_host {
namespace socket_transport {

class LogThrottle {
 public:
  // True if a line may be written now: none was in the current second. Counts the ones that may
  // not (see takeSuppressed).
  bool allow();
  // Lines held back since the last one allowed, for the next line to say; resets the count.
  uint64_t takeSuppressed();

 private:
  std::atomic<int64_t> lastSecond_{INT64_MIN};
  std::atomic<uint64_t> suppressed_{0};
};

}  // namespace socket_transport
}  // namespace binder_host
