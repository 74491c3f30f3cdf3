// The local binders this process has published through the driver ("nodes"), keyed by the
// pointer the driver knows them by, with the reference counts the driver holds on each.
//
// A node is identified to the driver by (ptr, cookie): ptr is the address of its record here,
// cookie the binder's address. While the driver holds a strong reference the record holds one
// strong reference to the binder; otherwise it only keeps a weak reference (AIBinder_Weak), so
// an incoming transaction can tell a live binder from a destroyed one. A record is forgotten once
// the driver holds no reference and no transaction that carries it is being sent; the driver may
// announce a new reference for a node only during such a send, so no announcement is ever lost.
//
// Threads: every method may be called from any thread at once.
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace binder_host::driver {

struct NodeKey {
  uint64_t ptr = 0;
  uint64_t cookie = 0;
};

class NodeTable {
 public:
  NodeTable();
  ~NodeTable();
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  // The key of local binder `binder` (the caller holds a strong reference), counting one send in
  // flight until endSend(key.ptr). False only when memory runs out.
  bool beginSend(AIBinder* binder, NodeKey* key);
  void endSend(uint64_t ptr);

  // The binder a received object or transaction names, with a strong reference for the caller;
  // null if (ptr, cookie) is no node of ours or its binder is gone.
  AIBinder* lookup(uint64_t ptr, uint64_t cookie);

  // The driver took (inc) or dropped (dec) a reference. False if ptr is unknown. A strong
  // release may hand back, in `*toRelease`, a binder whose reference the caller must drop once it
  // holds no lock.
  bool incWeak(uint64_t ptr);
  bool decWeak(uint64_t ptr);
  bool incStrong(uint64_t ptr);
  bool decStrong(uint64_t ptr, AIBinder** toRelease);

  // Publishes `binder` as the context manager's node: the driver counts one strong and one weak
  // reference on it from the start and never announces them, so the record holds the binder
  // for the life of the process.
  bool publishPermanent(AIBinder* binder, NodeKey* key);

  // Records currently kept (for tests).
  size_t size() const;

 private:
  struct Node;
  Node* findLocked(uint64_t ptr) const;
  void maybeForgetLocked(Node* node);

  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<Node>> byPtr_;
  std::unordered_map<const AIBinder*, Node*> byBinder_;
};

}  // namespace binder_host::driver
