// One line a second per kind of event.
#include "socket/log_throttle.h"

#include <chrono>

namespace binder_host {
namespace socket_transport {

bool LogThrottle::allow() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = lastSecond_.load(std::memory_order_relaxed);
  // Threads that meet in a new second race on the exchange: one stores the second and may write,
  // the losers are counted like later calls in that second.
  if (now != last && lastSecond_.compare_exchange_strong(last, now)) return true;
  suppressed_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

uint64_t LogThrottle::takeSuppressed() {
  // Read and reset in one step, so no count is lost between.
  return suppressed_.exchange(0, std::memory_order_relaxed);
}

}  // namespace socket_transport
}  // namespace binder_host
