#include "node_table.h"

#include <android/binder_auto_utils.h>

#include <new>

#include "seam/binder_internal.h"

namespace binder_host::driver {

struct NodeTable::Node {
  ndk::ScopedAIBinder_Weak weakRef{nullptr};  // promotes to the binder while it is alive
  AIBinder* binder = nullptr;                 // the cookie; compared, used only while holdsStrong
  int64_t strong = 0;                         // references the driver announced and has not dropped
  int64_t weak = 0;
  int64_t sending = 0;       // transactions carrying this node that are being sent
  bool holdsStrong = false;  // this record holds a strong reference to the binder
  bool permanent = false;
};

NodeTable::NodeTable() = default;
NodeTable::~NodeTable() {
  for (auto& entry : byPtr_) {
    if (entry.second->holdsStrong) AIBinder_decStrong(entry.second->binder);
  }
}

NodeTable::Node* NodeTable::findLocked(uint64_t ptr) const {
  auto it = byPtr_.find(ptr);
  return it == byPtr_.end() ? nullptr : it->second.get();
}

void NodeTable::maybeForgetLocked(Node* node) {
  if (node->permanent || node->strong > 0 || node->weak > 0 || node->sending > 0) return;
  auto it = byBinder_.find(node->binder);
  if (it != byBinder_.end() && it->second == node) byBinder_.erase(it);
  byPtr_.erase(reinterpret_cast<uint64_t>(node));
}

bool NodeTable::beginSend(AIBinder* binder, NodeKey* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = nullptr;
  auto it = byBinder_.find(binder);
  // A record for an earlier binder at the same address stays keyed by its own pointer only.
  if (it != byBinder_.end() && weakRefersTo(it->second->weakRef.get(), binder)) node = it->second;
  if (node == nullptr) {
    try {
      auto fresh = std::make_unique<Node>();
      fresh->weakRef.set(AIBinder_Weak_new(binder));
      if (fresh->weakRef.get() == nullptr) return false;
      fresh->binder = binder;
      node = fresh.get();
      byPtr_.emplace(reinterpret_cast<uint64_t>(node), std::move(fresh));
      byBinder_[binder] = node;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  ++node->sending;
  key->ptr = reinterpret_cast<uint64_t>(node);
  key->cookie = reinterpret_cast<uint64_t>(binder);
  return true;
}

void NodeTable::endSend(uint64_t ptr) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = findLocked(ptr);
  if (node == nullptr || node->sending == 0) return;
  --node->sending;
  maybeForgetLocked(node);
}

AIBinder* NodeTable::lookup(uint64_t ptr, uint64_t cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = findLocked(ptr);
  if (node == nullptr || reinterpret_cast<uint64_t>(node->binder) != cookie) return nullptr;
  return AIBinder_Weak_promote(node->weakRef.get());
}

bool NodeTable::incWeak(uint64_t ptr) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = findLocked(ptr);
  if (node == nullptr) return false;
  ++node->weak;
  return true;
}

bool NodeTable::decWeak(uint64_t ptr) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = findLocked(ptr);
  if (node == nullptr || node->weak == 0) return false;
  --node->weak;
  maybeForgetLocked(node);
  return true;
}

bool NodeTable::incStrong(uint64_t ptr) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = findLocked(ptr);
  if (node == nullptr) return false;
  ++node->strong;
  // The driver can only announce a strong reference while a send holds the binder, so promotion
  // succeeds; should a confused peer make it fail, the count is kept and nothing is held.
  if (!node->holdsStrong && AIBinder_Weak_promote(node->weakRef.get()) != nullptr) {
    node->holdsStrong = true;
  }
  return true;
}

bool NodeTable::decStrong(uint64_t ptr, AIBinder** toRelease) {
  *toRelease = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = findLocked(ptr);
  if (node == nullptr || node->strong == 0) return false;
  if (--node->strong == 0 && node->holdsStrong) {
    node->holdsStrong = false;
    *toRelease = node->binder;
  }
  maybeForgetLocked(node);
  return true;
}

bool NodeTable::publishPermanent(AIBinder* binder, NodeKey* key) {
  if (!beginSend(binder, key)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Node* node = findLocked(key->ptr);
  --node->sending;
  if (!node->permanent) {
    node->permanent = true;
    if (!node->holdsStrong && AIBinder_Weak_promote(node->weakRef.get()) != nullptr) {
      node->holdsStrong = true;
    }
  }
  return true;
}

size_t NodeTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byPtr_.size();
}

}  // namespace binder_host::driver
