// The count of other processes' references to each binder of this process.
#include "socket/remote_holders.h"

#include <mutex>
#include <unordered_map>

#include "seam/process_transport.h"

namespace binder_host {
namespace socket_transport {
namespace {

struct Holders {
  std::mutex mutex;
  std::unordered_map<const AIBinder*, size_t> count;
};

Holders& holders() {
  static Holders* instance = new Holders();  // sessions may end while the process exits
  return *instance;
}

}  // namespace

void holdRemotely(const AIBinder* binder) {
  Holders& h = holders();
  bool first;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    first = ++h.count[binder] == 1;
  }
  if (first) remoteClientsChanged(binder, true);
}

void releaseRemotely(const AIBinder* binder) {
  Holders& h = holders();
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.count.find(binder);
    if (it == h.count.end()) return;
    if (--it->second == 0) {
      h.count.erase(it);
      last = true;
    }
  }
  if (last) remoteClientsChanged(binder, false);
}

bool heldRemotely(const AIBinder* binder) {
  Holders& h = holders();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.count.count(binder) != 0;
}

}  // namespace socket_transport
}  // namespace binder_host
