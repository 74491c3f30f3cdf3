// Shares of a published name's sessions per process and per user.
#include "socket/session_shares.h"

namespace binder_host {
namespace socket_transport {

bool SessionShares::take(pid_t pid, uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto process = byProcess_.find(pid);
  auto user = byUser_.find(uid);
  if (total_ >= kTotal || (process != byProcess_.end() && process->second >= kPerProcess) ||
      (user != byUser_.end() && user->second >= kPerUser)) {
    return false;
  }
  ++total_;
  ++byProcess_[pid];
  ++byUser_[uid];
  return true;
}

void SessionShares::give(pid_t pid, uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  --total_;
  if (--byProcess_[pid] == 0) byProcess_.erase(pid);
  if (--byUser_[uid] == 0) byUser_.erase(uid);
}

uint32_t SessionShares::total() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

}  // namespace socket_transport
}  // namespace binder_host
