// Shares of a published name's sessions per process and per user, and making room in them.
#include "socket/session_shares.h"

#include <algorithm>

namespace binder_host {
namespace socket_transport {

// Counts sessions in total, per process and per user, and refuses a new one once a bound is
// reached. A ticket stands for one counted share: take or takeOrMakeRoom issues it, attach ties a
// session to it, and give cancels it. When no share is free, takeOrMakeRoom may pick a quiet
// session, end it with the lock released and wait until give wakes it. The counts and the ticket
// table change together under one mutex.
uint32_t SessionShares::totalFor(uint64_t descriptorLimit) {
  constexpr uint64_t kKept = 64;
  constexpr uint64_t kPerSession = 2;
  // The comparison keeps the unsigned subtraction from wrapping at small limits. A limit of 1024
  // gives (1024 - 64) / 2 = 480; a limit of 100 gives 18, which the clamp raises to 64.
  uint64_t sessions = descriptorLimit > kKept ? (descriptorLimit - kKept) / kPerSession : 0;
  return static_cast<uint32_t>(std::clamp<uint64_t>(sessions, kMinTotal, kMaxTotal));
}

SessionShares::SessionShares(uint32_t total) : total_(std::max<uint32_t>(total, 1)) {}

SessionShares::Ticket SessionShares::take(pid_t pid, uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  return takeLocked(pid, uid);
}

SessionShares::Ticket SessionShares::takeLocked(pid_t pid, uid_t uid) {
  // The caller holds mutex_. Looking up with find leaves no zero entry behind for a peer that is
  // refused.
  auto process = byProcess_.find(pid);
  auto user = byUser_.find(uid);
  if (taken_ >= total_ || (process != byProcess_.end() && process->second >= kPerProcess) ||
      (user != byUser_.end() && user->second >= perUser())) {
    return 0;
  }
  ++taken_;
  ++byProcess_[pid];
  ++byUser_[uid];
  Ticket ticket = nextTicket_++;
  holders_.emplace(ticket, Holder{pid, uid, {}});
  return ticket;
}

SessionShares::Ticket SessionShares::takeOrMakeRoom(pid_t pid, uid_t uid,
                                                    std::chrono::seconds quiet,
                                                    std::chrono::milliseconds wait) {
  std::shared_ptr<ShareHolder> victim;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Ticket ticket = takeLocked(pid, uid)) return ticket;
    victim = victimLocked(pid, uid, quiet.count());
  }
  if (victim == nullptr) return 0;
  // Called without mutex_, because give() locks it and may run as a result of the eviction.
  victim->evict();
  victim.reset();
  std::unique_lock<std::mutex> lock(mutex_);
  Ticket ticket = 0;
  // The predicate itself takes the share under the lock, so checking and taking are one step.
  // Another newcomer may win the freed share; this call then keeps waiting until the time is up
  // and returns 0.
  given_.wait_for(lock, wait, [&] { return (ticket = takeLocked(pid, uid)) != 0; });
  return ticket;
}

std::shared_ptr<ShareHolder> SessionShares::victimLocked(pid_t pid, uid_t uid,
                                                         int64_t quietSeconds) const {
  // A process at its own bound gets no victim: ending another process's session would not lower
  // its count.
  auto process = byProcess_.find(pid);
  if (process != byProcess_.end() && process->second >= kPerProcess) return nullptr;
  // Whose sessions make room: the user's own when its share is full, else (the total is full)
  // those of the user holding the most.
  uid_t from = uid;
  auto user = byUser_.find(uid);
  // With a total of 64 a user's bound is 48. Below it, a newcomer's user holding 3 sessions takes
  // none from one holding 4, since that would only swap their counts; from 5 on it may.
  if (user == byUser_.end() || user->second < perUser()) {
    uint32_t most = 0;
    for (const auto& [candidate, count] : byUser_) {
      if (count > most) {
        most = count;
        from = candidate;
      }
    }
    // A user holding no more than the newcomer's does not give up its sessions for it.
    if (user != byUser_.end() && most <= user->second + 1) return nullptr;
  }
  // Within that user: the process holding the most of its sessions, its quietest one.
  pid_t heaviest = 0;
  uint32_t most = 0;
  for (const auto& [ticket, holder] : holders_) {
    if (holder.uid != from || holder.pid == pid) continue;
    uint32_t count = byProcess_.at(holder.pid);
    if (count > most) {
      most = count;
      heaviest = holder.pid;
    }
  }
  std::shared_ptr<ShareHolder> quietest;
  // Starting one below the bound lets the strict comparison accept a session quiet for exactly
  // quietSeconds.
  int64_t longest = quietSeconds - 1;
  for (const auto& [ticket, holder] : holders_) {
    if (holder.pid != heaviest || holder.uid != from) continue;
    std::shared_ptr<ShareHolder> session = holder.session.lock();
    if (session == nullptr) continue;
    int64_t quiet = session->quietSeconds();
    if (quiet > longest) {
      longest = quiet;
      quietest = std::move(session);
    }
  }
  return quietest;
}

void SessionShares::attach(Ticket ticket, std::weak_ptr<ShareHolder> holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = holders_.find(ticket);
  if (it != holders_.end()) it->second.session = std::move(holder);
}

void SessionShares::give(Ticket ticket) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = holders_.find(ticket);
    if (it == holders_.end()) return;
    // Copied, because the erase below destroys the entry.
    const Holder holder = it->second;
    holders_.erase(it);
    --taken_;
    if (--byProcess_[holder.pid] == 0) byProcess_.erase(holder.pid);
    if (--byUser_[holder.uid] == 0) byUser_.erase(holder.uid);
  }
  // Wakes every waiter, since the one woken first may still be stopped by a different bound.
  given_.notify_all();
}

uint32_t SessionShares::taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return taken_;
}

}  // namespace socket_transport
}  // namespace binder_host
