// The sessions of the service: at most one per client process, each ended by its client's death.
//
// open() links a death recipient to the client's callback binder, so that when the client
// process dies its session ends and its callback reference is released. Ended sessions stop at
// once; their delivery threads are joined by reap(), which the service calls often, and by the
// destructor.
//
// Ownership: made with std::make_shared (death notifications hold weak references to it); owns
// every session. Threads: every method may be called from any thread, including binder threads
// and death notifications.
#pragma once

#include <android/binder_auto_utils.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <securecamera/protocol.h>

#include "camera_session.h"

namespace securecamera {

struct SessionSnapshot {
  SessionIdentity identity;
  SessionStats stats;
  bool deathLinked = false;
};

class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
 public:
  SessionRegistry();
  ~SessionRegistry();
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // Opens a session for the process `pid`: kSessionExists if it has one, or if the thread of its
  // ended session is still inside its callback after kEndingGrace; kTooManySessions with
  // kMaxSessions open, or kMaxSessions ended ones whose threads are still in callbacks;
  // kBadArgument for a callback that is already dead, kNoResources if no thread starts. So a
  // client costs the service at most one reporting thread, and all clients at most 2 ×
  // kMaxSessions.
  CameraResult open(pid_t pid, uid_t uid, std::string label, uint32_t frameBudget,
                    std::shared_ptr<IInfoCallback> callback, uint64_t* id);

  // Ends one session; false if it is not open.
  bool end(uint64_t id);
  bool endForPid(pid_t pid);
  size_t endAll();

  // The open session of `pid`, or null.
  std::shared_ptr<CameraSession> findByPid(pid_t pid) const;

  // Hands `report` to every open session.
  void broadcast(const FrameReport& report) const;

  // Joins the delivery threads of ended sessions that have finished.
  void reap();
  // Reaps until no ended session is left or `limit` passes (a client stuck in its callback can
  // hold its session's thread); true if none is left.
  bool drain(std::chrono::milliseconds limit);

  size_t openCount() const;
  // Ended sessions whose delivery thread has not finished yet.
  size_t endingCount() const;
  // Sessions ended because their client died, since the registry was made.
  uint64_t deathCount() const;
  std::vector<SessionSnapshot> snapshot() const;

 private:
  struct Entry {
    std::shared_ptr<CameraSession> session;
    bool deathLinked = false;
  };
  struct DeathCookie;
  // How long open() waits for the thread of the caller's ended session to finish.
  static constexpr std::chrono::milliseconds kEndingGrace{100};
  bool endingForPid(pid_t pid) const;
  static void onBinderDied(void* cookie);
  static void onUnlinked(void* cookie);
  void endFromDeath(uint64_t id);

  // Declared first so it is deleted last, after every session (and its callback) has gone.
  ndk::ScopedAIBinder_DeathRecipient recipient_;

  mutable std::mutex mutex_;
  std::map<uint64_t, Entry> open_;
  std::vector<std::shared_ptr<CameraSession>> ending_;
  uint64_t nextId_ = 1;
  uint64_t deaths_ = 0;
};

}  // namespace securecamera
