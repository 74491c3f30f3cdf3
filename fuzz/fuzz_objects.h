// The objects fuzzer harnesses put into parcels, and the check that none of them outlives an
// iteration.
//
// A harness makes binders of a class of its own ("fuzz.IObject", which answers every transaction
// with an empty reply), proxies of a ScriptedConnection, and descriptors open on /dev/null. After
// each input it calls ResourceBaseline::expectUnchanged, which aborts (a finding for libFuzzer)
// when a descriptor, a local binder or a proxy made during the input is still alive.
//
// Threads: harnesses run on one thread; the live-object counter is atomic all the same, because
// binders may be released on platform threads.
#pragma once

#include <android/binder_ibinder.h>

#include <functional>
#include <memory>

#include "parcel_recipe.h"
#include "scripted_connection.h"

namespace fuzz {

// Binders of the harness's own class.
AIBinder* newFuzzObject();  // +1
long liveFuzzObjects();
const AIBinder_Class* fuzzObjectClass();

// Descriptors that the current process has open (counted in /proc/self/fd).
int openDescriptorCount();

// Threads of this process (entries of /proc/self/task). A thread leaves the count only once it
// has fully ended: its stack frames and thread-local memory are gone.
int threadCount();

// The objects a recipe may ask for: kLocalBinder from newFuzzObject, kFd open on /dev/null,
// kProxy from `connection` (if set) with ids counting up, kCallback from `callback` (if set).
class StandardObjects : public ObjectSource {
 public:
  std::shared_ptr<ScriptedConnection> connection;
  std::function<AIBinder*()> callback;

  AIBinder* makeBinder(ObjectKind kind) override;
  int makeFd() override;

 private:
  binder_host::ObjectId next_id_ = 100;
};

// What was alive before an input; compare after it.
class ResourceBaseline {
 public:
  ResourceBaseline();
  // Aborts with a message on stderr if descriptors or fuzz objects leaked, or if `connection`
  // (when given) still has live proxies.
  void expectUnchanged(const char* where, const ScriptedConnection* connection = nullptr) const;
  // Waits (at most 20 s) until this process has the baseline's descriptors and no more than its
  // threads again, and `othersGone` holds. A session's last threads let go of their sockets and
  // references as they finish, and the leak check after an input must not see their frames half
  // gone, so an input ends only once they have ended.
  void awaitSessionThreads(const std::function<bool()>& othersGone) const;
  int descriptors() const { return fds_; }

 private:
  int fds_;
  int threads_;
  long objects_;
};

// Aborts with `what` on stderr: an oracle of a harness failed.
[[noreturn]] void fail(const char* what);

}  // namespace fuzz
