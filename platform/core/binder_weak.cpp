// Weak references: they share the binder's reference-count block, never the binder itself.
#include <memory>
#include <new>

#include "binder_object.h"
#include "seam/binder_internal.h"

struct AIBinder_Weak {
  std::shared_ptr<binder_host::BinderRefs> refs;
};

namespace binder_host {

bool weakRefersTo(const AIBinder_Weak* weak, const AIBinder* binder) {
  // The binder is alive (the caller holds it), so its block is; a weak reference made from an
  // earlier binder at the same address keeps a different block.
  return weak != nullptr && binder != nullptr && weak->refs == binder->refs;
}

}  // namespace binder_host

extern "C" {

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
  if (binder == nullptr) return nullptr;
  return new (std::nothrow) AIBinder_Weak{binder->refs};
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
  delete weakBinder;
}

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
  if (weakBinder == nullptr) return nullptr;
  return binder_host::tryIncStrong(*weakBinder->refs);
}

bool AIBinder_Weak_lt(const AIBinder_Weak* lhs, const AIBinder_Weak* rhs) {
  return binder_host::refsLess(lhs == nullptr ? nullptr : lhs->refs.get(),
                               rhs == nullptr ? nullptr : rhs->refs.get());
}

AIBinder_Weak* AIBinder_Weak_clone(const AIBinder_Weak* weak) {
  if (weak == nullptr) return nullptr;
  return new (std::nothrow) AIBinder_Weak{weak->refs};
}

}  // extern "C"
