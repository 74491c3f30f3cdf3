// Death recipients: AIBinder_DeathRecipient_*, AIBinder_linkToDeath/unlinkToDeath and the death
// of a proxy (markProxyDead).
#include <algorithm>
#include <new>

#include "binder_object.h"
#include "death_links.h"
#include "seam/binder_internal.h"

namespace binder_host {

// `dead_` is tested under the lock that markDead and takeAll set it under, so a link is either in
// the list they hand over or refused here; none is left behind in a dead proxy.
binder_status_t ProxyDeathLinks::add(std::shared_ptr<DeathLink> link) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dead_) return STATUS_DEAD_OBJECT;
  links_.push_back(std::move(link));
  return STATUS_OK;
}

std::shared_ptr<DeathLink> ProxyDeathLinks::takeMatching(const DeathRecipientState* recipient,
                                                         void* cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    const std::shared_ptr<DeathLink>& link = *it;
    // claim() comes last because it has an effect: tried earlier, it would end links of other
    // recipients or cookies. A pair linked twice has two links, and each call takes the older live
    // one.
    if (link->recipient.get() == recipient && link->cookie == cookie && link->claim()) {
      // `link` refers into the vector, so the pointer is copied before erase invalidates it.
      std::shared_ptr<DeathLink> taken = link;
      links_.erase(it);
      return taken;
    }
  }
  return nullptr;
}

// Finding nothing is normal: markDead or takeAll may already have moved the list out.
void ProxyDeathLinks::remove(const DeathLink* link) {
  std::lock_guard<std::mutex> lock(mutex_);
  links_.erase(
      std::remove_if(links_.begin(), links_.end(),
                     [link](const std::shared_ptr<DeathLink>& l) { return l.get() == link; }),
      links_.end());
}

bool ProxyDeathLinks::markDead(DeathLinkList* links) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dead_) return false;
  dead_ = true;
  // Swapping empties the list under the lock, so the caller can run the callbacks after it is
  // released.
  links->swap(links_);
  return true;
}

DeathLinkList ProxyDeathLinks::takeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Later calls to add are refused, and a later markDead returns false, so no death is reported
  // after this.
  dead_ = true;
  DeathLinkList links;
  links.swap(links_);
  return links;
}

void runEnd(const DeathLink& link, bool died) {
  if (died) link.recipient->onBinderDied(link.cookie);
  // Loaded after onBinderDied returns, so a callback set or cleared during it takes effect for
  // this link.
  AIBinder_DeathRecipient_onBinderUnlinked unlinked =
      link.recipient->onUnlinked.load(std::memory_order_acquire);
  if (unlinked != nullptr) unlinked(link.cookie);
}

void endLinks(const DeathLinkList& links, bool died) {
  for (const std::shared_ptr<DeathLink>& link : links) {
    // A link in the list may have been claimed meanwhile by the recipient's deletion, which then
    // runs its callback instead.
    if (link->claim()) runEnd(*link, died);
  }
}

void markProxyDead(AIBinder* proxyBinder) {
  ProxyBinder* proxy = asProxy(proxyBinder);
  if (proxy == nullptr) return;
  // Set before any callback runs, so onBinderDied already finds the proxy marked dead. A repeated
  // call stops at markDead and reports nothing twice.
  proxy->dead.store(true, std::memory_order_release);
  DeathLinkList links;
  if (!proxy->deathLinks->markDead(&links)) return;
  endLinks(links, /*died=*/true);
}

// Drops the recipient's entries whose link has ended or whose proxy is gone.
static void pruneEntries(DeathRecipientState* state) {
  // The caller holds state->mutex.
  auto& entries = state->entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const DeathRecipientState::Entry& e) {
                                 std::shared_ptr<DeathLink> link = e.link.lock();
                                 return link == nullptr || link->hasEnded() || e.proxy.expired();
                               }),
                entries.end());
}

}  // namespace binder_host

using binder_host::DeathLink;
using binder_host::DeathRecipientState;

extern "C" {

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
  if (onBinderDied == nullptr) return nullptr;
  try {
    return new AIBinder_DeathRecipient{std::make_shared<DeathRecipientState>(onBinderDied)};
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void AIBinder_DeathRecipient_setOnUnlinked(AIBinder_DeathRecipient* recipient,
                                           AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
  if (recipient == nullptr) return;
  // Links read this when they end, so it also applies to those made earlier; null turns the
  // callback off.
  recipient->state->onUnlinked.store(onUnlinked, std::memory_order_release);
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
  if (recipient == nullptr) return;
  std::vector<DeathRecipientState::Entry> entries;
  {
    std::lock_guard<std::mutex> lock(recipient->state->mutex);
    // The entries are moved out so that the recipient's mutex is free before a proxy's mutex is
    // taken in remove().
    entries.swap(recipient->state->entries);
  }
  binder_host::DeathLinkList ended;
  for (const DeathRecipientState::Entry& entry : entries) {
    std::shared_ptr<DeathLink> link = entry.link.lock();
    // Either the link is already gone or another thread claimed it and runs its callbacks.
    if (link == nullptr || !link->claim()) continue;
    if (std::shared_ptr<binder_host::ProxyDeathLinks> proxy = entry.proxy.lock()) {
      proxy->remove(link.get());
    }
    ended.push_back(std::move(link));
  }
  // Claimed above, so the callbacks run directly.
  for (const std::shared_ptr<DeathLink>& link : ended) binder_host::runEnd(*link, /*died=*/false);
  // Frees the handle only; the state lasts as long as some link still holds it.
  delete recipient;
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_host::ProxyBinder* proxy = binder_host::asProxy(binder);
  if (proxy == nullptr) return STATUS_INVALID_OPERATION;
  // An early answer only: the proxy may still die before add(), which checks again under its own
  // lock.
  if (!proxy->isAlive()) return STATUS_DEAD_OBJECT;
  std::shared_ptr<DeathLink> link;
  try {
    link = std::make_shared<DeathLink>(recipient->state, cookie);
    std::lock_guard<std::mutex> lock(recipient->state->mutex);
    binder_host::pruneEntries(recipient->state.get());
    // Recorded before the link is added, so running out of memory here leaves the proxy without a
    // link that its recipient does not know of.
    recipient->state->entries.push_back({proxy->deathLinks, link});
  } catch (const std::bad_alloc&) {
    return STATUS_NO_MEMORY;
  }
  // Refused only if the proxy has been marked dead meanwhile; the recipient's entry then expires
  // with `link`.
  return proxy->deathLinks->add(std::move(link));
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
  if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_host::ProxyBinder* proxy = binder_host::asProxy(binder);
  if (proxy == nullptr) return STATUS_INVALID_OPERATION;
  // After the proxy's death its list is empty, so the answer is STATUS_NAME_NOT_FOUND. The
  // recipient's entry stays until a later linkToDeath prunes it.
  std::shared_ptr<DeathLink> link = proxy->deathLinks->takeMatching(recipient->state.get(), cookie);
  if (link == nullptr) return STATUS_NAME_NOT_FOUND;
  // onUnlinked runs on the calling thread, before this function returns.
  binder_host::runEnd(*link, /*died=*/false);
  return STATUS_OK;
}

}  // extern "C"
