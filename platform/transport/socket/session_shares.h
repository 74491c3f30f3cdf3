// How many sessions of one published name a peer may hold, so that no peer takes every slot, and
// who makes room when a user's share is full.
//
// A connection takes a share at accept, before its handshake, and gives it back when its
// session ends. A name serves at most total() sessions (from the process's descriptor limit,
// see totalFor); one process (pid) at most kPerProcess of them, and one user (uid) at most
// perUser(), three quarters of the total, so that a quarter always stays for the others
// (another user, root). A connection that gets no share is answered at once and closed, without
// a thread of its own.
//
// Fairness within a user: when a process is refused because its user's share (or the total) is
// full, the session that has been quiet longest (no call for at least a given time) of the
// process holding the most sessions of that user (or, for the total, of the user holding the
// most) is ended to make room. So processes of one user that hold sessions and do nothing keep
// another process of the same user out for that long at most, and no user keeps another out.
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace binder_host {
namespace socket_transport {

// A session as the shares see it.
class ShareHolder {
 public:
  virtual ~ShareHolder() = default;
  // Seconds since it last served a call (0 while it serves one).
  virtual int64_t quietSeconds() const = 0;
  // Ends it to give its share to another process; the share comes back through give().
  virtual void evict() = 0;
};

class SessionShares {
 public:
  static constexpr uint32_t kPerProcess = 8;
  static constexpr uint32_t kMinTotal = 64;
  static constexpr uint32_t kMaxTotal = 8192;

  using Ticket = uint64_t;  // 0: no share

  // The sessions a process with `descriptorLimit` descriptors serves: two descriptors each (the
  // control socket and one channel) after 64 kept for the rest of the process, within
  // [kMinTotal, kMaxTotal].
  static uint32_t totalFor(uint64_t descriptorLimit);

  explicit SessionShares(uint32_t total);

  uint32_t total() const { return total_; }
  uint32_t perUser() const { return total_ - total_ / 4; }

  // Takes a share for the peer (pid, uid); 0 if one of the bounds is reached.
  Ticket take(pid_t pid, uid_t uid);
  // As take; when the user's share or the total is full, ends a session that was quiet for at
  // least `quiet` to make room (see above) and waits up to `wait` for its share to come back.
  Ticket takeOrMakeRoom(pid_t pid, uid_t uid, std::chrono::seconds quiet,
                        std::chrono::milliseconds wait);
  // The session that holds `ticket`, for makeRoom.
  void attach(Ticket ticket, std::weak_ptr<ShareHolder> holder);
  // Gives back a share that take() gave.
  void give(Ticket ticket);

  // Shares taken now.
  uint32_t taken() const;

 private:
  struct Holder {
    pid_t pid;
    uid_t uid;
    std::weak_ptr<ShareHolder> session;
  };
  Ticket takeLocked(pid_t pid, uid_t uid);
  // The session to end for (pid, uid), or null.
  std::shared_ptr<ShareHolder> victimLocked(pid_t pid, uid_t uid, int64_t quietSeconds) const;

  const uint32_t total_;
  mutable std::mutex mutex_;
  std::condition_variable given_;
  uint32_t taken_ = 0;
  Ticket nextTicket_ = 1;
  std::map<Ticket, Holder> holders_;
  std::map<pid_t, uint32_t> byProcess_;
  std::map<uid_t, uint32_t> byUser_;
};

}  // namespace socket_transport
}  // namespace binder_host
