// A connection to a make-believe peer whose every answer comes from the fuzzer's input, so a
// harness can hand the platform's proxies and the package's proxies arbitrary replies.
//
// Each transaction takes one answer from the script, an u8 choice and its payload:
//   0 fail:    u8 index into a table of failure statuses (or a raw i32 after an index past it);
//   1 honest:  a recipe; the interface query is answered with the true descriptor, any other
//              code with the recipe as its reply;
//   2 reply:   a recipe, the reply parcel;
//   3 die:     the peer is gone from now on (STATUS_DEAD_OBJECT).
// An exhausted script answers interface queries honestly and fails everything else with
// STATUS_DEAD_OBJECT.
//
// Threads: any thread may transact, but the script reader is not synchronised, so a harness that
// scripts answers drives the connection from one thread.
#pragma once

#include <atomic>
#include <string>

#include "fuzz_input.h"
#include "parcel_recipe.h"
#include "seam/binder_internal.h"
#include "seam/transport.h"

namespace fuzz {

class ScriptedConnection : public binder_host::Connection {
 public:
  // `descriptor` is what the peer claims its objects implement.
  explicit ScriptedConnection(std::string descriptor) : descriptor_(std::move(descriptor)) {}

  // Where answers come from; neither is owned and both must outlive their use. Null: no script.
  void setScript(ByteReader* script, ObjectSource* objects) {
    script_ = script;
    objects_ = objects;
  }

  // A new proxy for object `id` of this peer; +1.
  AIBinder* makeProxy(binder_host::ObjectId id);

  binder_status_t transact(binder_host::ObjectId target, transaction_code_t code, const AParcel& in,
                           AParcel* reply, binder_flags_t flags) override;
  void proxyReleased(binder_host::ObjectId target, const AIBinder* proxy) override;
  bool isAlive() const override { return alive_.load(); }

  size_t transactions() const { return transactions_.load(); }
  // What the latest transaction returned.
  binder_status_t lastResult() const { return last_result_.load(); }
  // Proxies made and not yet released.
  long liveProxies() const { return made_.load() - released_.load(); }

 private:
  binder_status_t answer(transaction_code_t code, AParcel* reply, binder_flags_t flags);

  const std::string descriptor_;
  ByteReader* script_ = nullptr;
  ObjectSource* objects_ = nullptr;
  std::atomic<bool> alive_{true};
  std::atomic<size_t> transactions_{0};
  std::atomic<binder_status_t> last_result_{STATUS_OK};
  std::atomic<long> made_{0};
  std::atomic<long> released_{0};
};

}  // namespace fuzz
