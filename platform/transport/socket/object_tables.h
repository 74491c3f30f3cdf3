// The two object tables of one session side.
//
// ExportTable: the binders this process sent to the peer, by the id it chose for them. Each
// entry holds one strong reference for the peer. It counts how often the binder was sent and
// how many of those sends the peer has released; when every send is released the reference is
// dropped. A peer may also hand an exported binder back ("your object 7") in a frame that
// travels on another socket than its release; the release therefore says how many such
// references it sent, and the entry stays until all of them have arrived.
//
// ProxyTable: the proxies this process made for the peer's objects, one per object while it
// lives, with how many times the object was received and how many references to it were sent
// back since the last release.
//
// Ids of a session are never reused, so a stale id can never name another object.
//
// Threads: not synchronised; the session guards both tables with its mutex. Neither table ever
// releases a reference itself: binders to release are handed back to the caller, who drops
// them after unlocking (releasing may run a destructor that calls back into the session).
#pragma once

#include <android/binder_ibinder.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace binder_host {
namespace socket_transport {

class ExportTable {
 public:
  ExportTable() = default;
  ExportTable(const ExportTable&) = delete;
  ExportTable& operator=(const ExportTable&) = delete;

  // Records one more send of `binder` and returns its id; takes a strong reference the first
  // time.
  uint64_t send(AIBinder* binder);

  // The binder with `id`, without a reference; null if the peer was never given it.
  AIBinder* find(uint64_t id) const;

  // A reference to `id` came back from the peer: the binder with +1, or null for an id the peer
  // was never given.
  AIBinder* takeBack(uint64_t id, std::vector<AIBinder*>* toRelease);

  // The peer released `receipts` sends and had sent `backReferences` references back. False
  // for an unknown id or more receipts than sends: the peer is broken.
  bool release(uint64_t id, uint64_t receipts, uint64_t backReferences,
               std::vector<AIBinder*>* toRelease);

  // Everything, for a session that ended.
  void clear(std::vector<AIBinder*>* toRelease);

  size_t size() const { return byId_.size(); }

 private:
  struct Entry {
    AIBinder* binder = nullptr;
    uint64_t outstanding = 0;   // sends not yet released
    uint64_t backExpected = 0;  // references the peer said it sent back
    uint64_t backSeen = 0;      // references that arrived
  };
  void dropIfDone(std::unordered_map<uint64_t, Entry>::iterator it,
                  std::vector<AIBinder*>* toRelease);

  uint64_t nextId_ = 1;
  std::unordered_map<uint64_t, Entry> byId_;
  std::unordered_map<const AIBinder*, uint64_t> idOf_;
};

class ProxyTable {
 public:
  ProxyTable() = default;
  ~ProxyTable();
  ProxyTable(const ProxyTable&) = delete;
  ProxyTable& operator=(const ProxyTable&) = delete;

  // Object `id` arrived: its living proxy with +1, or a new one from `make` (which returns a
  // proxy with one strong reference, or null). Counts the receipt in both cases.
  template <typename Make>
  AIBinder* receive(uint64_t id, Make&& make) {
    Entry& entry = entries_[id];
    AIBinder* proxy = entry.weak == nullptr ? nullptr : AIBinder_Weak_promote(entry.weak);
    if (proxy == nullptr) {
      proxy = make();
      if (proxy == nullptr) {
        if (entry.weak == nullptr) entries_.erase(id);
        return nullptr;
      }
      replace(&entry, proxy);
    }
    ++entry.receipts;
    return proxy;
  }

  // A reference to the peer's object `id` was sent back to it.
  void noteSentBack(uint64_t id);

  // `proxy` for `id` lost its last strong reference. If it is still the table's proxy for the
  // object, forgets the entry and returns true with the counts the peer must be told.
  bool released(uint64_t id, const AIBinder* proxy, uint64_t* receipts, uint64_t* sentBack);

  // Every proxy that can still be promoted, with +1 each; the table is emptied.
  void takeAll(std::vector<AIBinder*>* proxies);
  // The same, but the table keeps its entries (the same proxy comes back on the next receipt).
  void living(std::vector<AIBinder*>* living) const;

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    AIBinder_Weak* weak = nullptr;
    const AIBinder* proxy = nullptr;
    uint64_t receipts = 0;
    uint64_t sentBack = 0;
  };
  static void replace(Entry* entry, AIBinder* proxy);

  std::unordered_map<uint64_t, Entry> entries_;
};

}  // namespace socket_transport
}  // namespace binder_host
