// Reference accounting of exported binders and received proxies.
#include "socket/object_tables.h"

#include "socket/remote_holders.h"

namespace binder_host {
namespace socket_transport {

uint64_t ExportTable::send(AIBinder* binder) {
  auto known = idOf_.find(binder);
  if (known != idOf_.end()) {
    ++byId_[known->second].outstanding;
    return known->second;
  }
  // Ids only count up, so a binder sent again after its entry was dropped gets a new one.
  uint64_t id = nextId_++;
  AIBinder_incStrong(binder);
  holdRemotely(binder);
  Entry entry;
  entry.binder = binder;
  entry.outstanding = 1;
  byId_.emplace(id, entry);
  idOf_.emplace(binder, id);
  return id;
}

AIBinder* ExportTable::find(uint64_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second.binder;
}

// An entry goes once its receipts are all given back and at least as many back references arrived
// as release() announced. Sent twice, then release(id, 2, 1) before takeBack: outstanding is 0,
// but backSeen 0 is below backExpected 1, so it stays; takeBack raises backSeen to 1 and it goes.
// The table's strong reference passes to toRelease, and the iterator is invalid afterwards.
void ExportTable::dropIfDone(std::unordered_map<uint64_t, Entry>::iterator it,
                             std::vector<AIBinder*>* toRelease) {
  const Entry& entry = it->second;
  if (entry.outstanding > 0 || entry.backSeen < entry.backExpected) return;
  toRelease->push_back(entry.binder);
  releaseRemotely(entry.binder);
  idOf_.erase(entry.binder);
  byId_.erase(it);
}

AIBinder* ExportTable::takeBack(uint64_t id, std::vector<AIBinder*>* toRelease) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return nullptr;
  AIBinder* binder = it->second.binder;
  // The caller's own reference, taken before dropIfDone may hand over the table's.
  AIBinder_incStrong(binder);
  ++it->second.backSeen;
  dropIfDone(it, toRelease);
  return binder;
}

bool ExportTable::release(uint64_t id, uint64_t receipts, uint64_t backReferences,
                          std::vector<AIBinder*>* toRelease) {
  auto it = byId_.find(id);
  // Receipts beyond those outstanding are refused before either count changes.
  if (it == byId_.end() || receipts > it->second.outstanding) return false;
  it->second.outstanding -= receipts;
  it->second.backExpected += backReferences;
  dropIfDone(it, toRelease);
  return true;
}

void ExportTable::clear(std::vector<AIBinder*>* toRelease) {
  for (auto& [id, entry] : byId_) {
    toRelease->push_back(entry.binder);
    releaseRemotely(entry.binder);
  }
  byId_.clear();
  idOf_.clear();
}

ProxyTable::~ProxyTable() {
  for (auto& [id, entry] : entries_) AIBinder_Weak_delete(entry.weak);
}

// Keeps the receipts and sentBack counts of the id; from here on released() matches the new
// proxy's pointer.
void ProxyTable::replace(Entry* entry, AIBinder* proxy) {
  AIBinder_Weak_delete(entry->weak);
  entry->weak = AIBinder_Weak_new(proxy);
  entry->proxy = proxy;
}

void ProxyTable::noteSentBack(uint64_t id) {
  auto it = entries_.find(id);
  if (it != entries_.end()) ++it->second.sentBack;
}

bool ProxyTable::released(uint64_t id, const AIBinder* proxy, uint64_t* receipts,
                          uint64_t* sentBack) {
  auto it = entries_.find(id);
  // A proxy that was replaced under this id must not remove its successor's entry.
  if (it == entries_.end() || it->second.proxy != proxy) return false;
  *receipts = it->second.receipts;
  *sentBack = it->second.sentBack;
  AIBinder_Weak_delete(it->second.weak);
  entries_.erase(it);
  return true;
}

void ProxyTable::takeAll(std::vector<AIBinder*>* proxies) {
  // Comes first, since promoting needs the weak references deleted below.
  living(proxies);
  for (auto& [id, entry] : entries_) AIBinder_Weak_delete(entry.weak);
  entries_.clear();
}

void ProxyTable::living(std::vector<AIBinder*>* living) const {
  for (const auto& [id, entry] : entries_) {
    // Null once the last strong reference is gone; otherwise the caller receives a strong
    // reference to drop.
    AIBinder* proxy = AIBinder_Weak_promote(entry.weak);
    if (proxy != nullptr) living->push_back(proxy);
  }
}

}  // namespace socket_transport
}  // namespace binder_host
