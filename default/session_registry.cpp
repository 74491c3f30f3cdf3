#include "session_registry.h"

#include <android/binder_ibinder.h>

#include <new>
#include <thread>
#include <utility>

#include <securecamera/protocol.h>

namespace securecamera {

struct SessionRegistry::DeathCookie {
  std::weak_ptr<SessionRegistry> registry;
  uint64_t id;
};

SessionRegistry::SessionRegistry()
    : recipient_(AIBinder_DeathRecipient_new(&SessionRegistry::onBinderDied)) {
  AIBinder_DeathRecipient_setOnUnlinked(recipient_.get(), &SessionRegistry::onUnlinked);
}

SessionRegistry::~SessionRegistry() {
  endAll();
  std::vector<std::shared_ptr<CameraSession>> ending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending.swap(ending_);
  }
  for (const auto& session : ending) session->join();
}

void SessionRegistry::onBinderDied(void* cookie) {
  auto* c = static_cast<DeathCookie*>(cookie);
  if (std::shared_ptr<SessionRegistry> registry = c->registry.lock()) registry->endFromDeath(c->id);
}

// Runs exactly once per link, after onBinderDied when the client died, or when the link ends
// otherwise (the callback proxy went away, the recipient was deleted).
void SessionRegistry::onUnlinked(void* cookie) {
  delete static_cast<DeathCookie*>(cookie);
}

CameraResult SessionRegistry::open(pid_t pid, uid_t uid, std::string label, uint32_t frameBudget,
                                   std::shared_ptr<IInfoCallback> callback, uint64_t* id) {
  if (callback == nullptr) return CameraResult::kBadArgument;
  // A session that just ended usually lets go of its thread at once; one whose thread is still
  // inside the client's callback (a client that cannot take the report) keeps its place.
  const auto grace = std::chrono::steady_clock::now() + kEndingGrace;
  while (endingForPid(pid) && std::chrono::steady_clock::now() < grace) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reap();
  }
  std::shared_ptr<CameraSession> session;
  uint64_t newId = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [existingId, entry] : open_) {
      if (entry.session->identity().pid == pid) return CameraResult::kSessionExists;
    }
    // Each session's thread counts until it has finished: a process whose last session's
    // thread is still stuck in its callback gets no new one, and the stuck ones are bounded.
    for (const auto& ending : ending_) {
      if (ending->identity().pid == pid && !ending->done()) return CameraResult::kSessionExists;
    }
    if (open_.size() >= kMaxSessions || ending_.size() >= kMaxSessions) {
      return CameraResult::kTooManySessions;
    }
    newId = nextId_++;
    std::weak_ptr<SessionRegistry> self = weak_from_this();
    session = std::make_shared<CameraSession>(
        SessionIdentity{newId, pid, uid, std::move(label), frameBudget}, callback,
        // The callback answered STATUS_DEAD_OBJECT: the client is gone, whichever of this and
        // its death notification comes first.
        [self](uint64_t lostId) {
          if (std::shared_ptr<SessionRegistry> registry = self.lock()) {
            registry->endFromDeath(lostId);
          }
        });
    open_[newId] = Entry{session, false};
  }

  // The link is made outside the lock: a client that is already dead runs onBinderDied (which
  // takes the lock) from inside linkToDeath on some platforms.
  bool linked = false;
  ndk::SpAIBinder binder = callback->asBinder();
  auto* cookie = new (std::nothrow) DeathCookie{weak_from_this(), newId};
  binder_status_t link = STATUS_NO_MEMORY;
  if (cookie != nullptr && binder.get() != nullptr) {
    link = AIBinder_linkToDeath(binder.get(), recipient_.get(), cookie);
  }
  if (link == STATUS_OK) {
    linked = true;
  } else {
    delete cookie;  // no link was made, so no onUnlinked will free it
  }
  callback.reset();

  CameraResult result = CameraResult::kOk;
  if (link == STATUS_DEAD_OBJECT) {
    result = CameraResult::kBadArgument;  // the client died before its session opened
  } else if (link != STATUS_OK && link != STATUS_INVALID_OPERATION) {
    // A callback in this very process cannot die apart from the service (INVALID_OPERATION);
    // any other failure leaves the session without death detection, which is refused.
    result = CameraResult::kNoResources;
  } else if (!session->start()) {
    // Ended meanwhile (its client died): say so; otherwise no thread could be made.
    result = session->stats().finished || findByPid(pid) != session ? CameraResult::kBadArgument
                                                                    : CameraResult::kNoResources;
  }
  if (result != CameraResult::kOk) {
    end(newId);
    return result;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(newId);
  if (it == open_.end()) return CameraResult::kBadArgument;  // died while opening
  it->second.deathLinked = linked;
  *id = newId;
  return CameraResult::kOk;
}

bool SessionRegistry::end(uint64_t id) {
  std::shared_ptr<CameraSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(id);
    if (it == open_.end()) return false;
    session = std::move(it->second.session);
    open_.erase(it);
    ending_.push_back(session);
  }
  session->stop();
  return true;
}

void SessionRegistry::endFromDeath(uint64_t id) {
  if (end(id)) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++deaths_;
  }
}

bool SessionRegistry::endForPid(pid_t pid) {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [sessionId, entry] : open_) {
      if (entry.session->identity().pid == pid) id = sessionId;
    }
  }
  return id != 0 && end(id);
}

size_t SessionRegistry::endAll() {
  std::vector<uint64_t> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, entry] : open_) ids.push_back(id);
  }
  size_t ended = 0;
  for (uint64_t id : ids) ended += end(id) ? 1 : 0;
  return ended;
}

std::shared_ptr<CameraSession> SessionRegistry::findByPid(pid_t pid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : open_) {
    if (entry.session->identity().pid == pid) return entry.session;
  }
  return nullptr;
}

void SessionRegistry::broadcast(const FrameReport& report) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : open_) entry.session->post(report);
}

void SessionRegistry::reap() {
  std::vector<std::shared_ptr<CameraSession>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = ending_.begin(); it != ending_.end();) {
      if ((*it)->done()) {
        finished.push_back(std::move(*it));
        it = ending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: a finishing delivery thread may still be leaving end().
  for (const auto& session : finished) session->join();
}

bool SessionRegistry::drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    reap();
    if (endingCount() == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool SessionRegistry::endingForPid(pid_t pid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& ending : ending_) {
    if (ending->identity().pid == pid && !ending->done()) return true;
  }
  return false;
}

size_t SessionRegistry::openCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

size_t SessionRegistry::endingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ending_.size();
}

uint64_t SessionRegistry::deathCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deaths_;
}

std::vector<SessionSnapshot> SessionRegistry::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SessionSnapshot> out;
  for (const auto& [id, entry] : open_) {
    out.push_back(
        SessionSnapshot{entry.session->identity(), entry.session->stats(), entry.deathLinked});
  }
  return out;
}

}  // namespace securecamera
