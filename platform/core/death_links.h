// Links between proxies and death recipients.
//
// A link (recipient, cookie) belongs to one proxy's ProxyDeathLinks, which owns it; the recipient
// only keeps weak pointers, so neither keeps the other alive. Every link ends exactly once, by
// whoever claims it first: the proxy's death (onBinderDied then onUnlinked), an unlink, the
// recipient's deletion or the proxy's destruction (onUnlinked). Callbacks always run after every
// lock is released, with the recipient's state kept alive by the link itself, so a callback may
// unlink, delete the recipient or drop the proxy.
#pragma once

#include <android/binder_ibinder.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace binder_host {

class ProxyDeathLinks;
struct DeathLink;

// What AIBinder_DeathRecipient stands for; shared with its links.
struct DeathRecipientState {
  explicit DeathRecipientState(AIBinder_DeathRecipient_onBinderDied died) : onBinderDied(died) {}

  const AIBinder_DeathRecipient_onBinderDied onBinderDied;
  std::atomic<AIBinder_DeathRecipient_onBinderUnlinked> onUnlinked{nullptr};

  std::mutex mutex;
  // Where this recipient is linked (entries whose link has ended are pruned lazily).
  struct Entry {
    std::weak_ptr<ProxyDeathLinks> proxy;
    std::weak_ptr<DeathLink> link;
  };
  std::vector<Entry> entries;
};

struct DeathLink {
  DeathLink(std::shared_ptr<DeathRecipientState> r, void* c) : recipient(std::move(r)), cookie(c) {}

  // True for the one caller that gets to end this link.
  bool claim() { return !ended.exchange(true, std::memory_order_acq_rel); }
  bool hasEnded() const { return ended.load(std::memory_order_acquire); }

  const std::shared_ptr<DeathRecipientState> recipient;
  void* const cookie;

 private:
  std::atomic<bool> ended{false};
};

using DeathLinkList = std::vector<std::shared_ptr<DeathLink>>;

// The links of one proxy.
class ProxyDeathLinks {
 public:
  // Adds a link; STATUS_DEAD_OBJECT once the proxy has died.
  binder_status_t add(std::shared_ptr<DeathLink> link);

  // Claims and removes one live link of (recipient, cookie); null if there is none.
  std::shared_ptr<DeathLink> takeMatching(const DeathRecipientState* recipient, void* cookie);

  // Removes `link` if it is still here.
  void remove(const DeathLink* link);

  // Marks the proxy dead and hands over its links; false (and nothing) if it already was dead.
  bool markDead(DeathLinkList* links);

  // Hands over every link (the proxy is going away).
  DeathLinkList takeAll();

 private:
  std::mutex mutex_;
  bool dead_ = false;
  DeathLinkList links_;
};

// Runs the callbacks that end `link`, which the caller has claimed. Call with no lock held.
void runEnd(const DeathLink& link, bool died);

// Ends each link that the caller can still claim: onBinderDied (when `died`), then onUnlinked.
// Call with no lock held.
void endLinks(const DeathLinkList& links, bool died);

}  // namespace binder_host

struct AIBinder_DeathRecipient {
  std::shared_ptr<binder_host::DeathRecipientState> state;
};
