// How many sessions of one published name a peer may hold, so that no peer takes every slot.
//
// A connection takes a share at accept, before its handshake, and gives it back when its
// session ends. A name serves at most kTotal sessions; one process (pid) at most kPerProcess of
// them, and one user (uid) at most kPerUser, so that some slots always stay for the others
// (another user, root). A connection that gets no share is answered at once and closed, without
// a thread of its own.
//
// Threads: any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace binder_host {
namespace socket_transport {

class SessionShares {
 public:
  static constexpr uint32_t kTotal = 64;
  static constexpr uint32_t kPerUser = 48;
  static constexpr uint32_t kPerProcess = 8;

  // Takes a share for the peer (pid, uid); false if one of the bounds is reached.
  bool take(pid_t pid, uid_t uid);
  // Gives back a share that take() gave.
  void give(pid_t pid, uid_t uid);

  uint32_t total() const;

 private:
  mutable std::mutex mutex_;
  uint32_t total_ = 0;
  std::map<pid_t, uint32_t> byProcess_;
  std::map<uid_t, uint32_t> byUser_;
};

}  // namespace socket_transport
}  // namespace binder_host
