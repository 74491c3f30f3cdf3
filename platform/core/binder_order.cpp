// AIBinder_lt and AIBinder_Weak_lt: one strict total order over binders and weak references.
//
// A binder's identity is in its reference block (binder_object.h), which its weak references
// share, so a weak reference orders as its binder also after the binder is gone. Local binders
// order by the address of their block, which no other object takes while a binder or weak
// reference keeps it; proxies after them, by their peer's connection (owner_before, stable even
// after the connection is gone) and the peer's object id, so two proxies of one remote object are
// equivalent.
#include <functional>

#include "binder_object.h"

namespace binder_host {

bool refsLess(const BinderRefs* lhs, const BinderRefs* rhs) {
  // Null first.
  if (lhs == nullptr || rhs == nullptr) return lhs == nullptr && rhs != nullptr;
  const bool lhsProxy = lhs->proxy;
  const bool rhsProxy = rhs->proxy;
  if (lhsProxy != rhsProxy) return rhsProxy;
  if (!lhsProxy) return std::less<const BinderRefs*>()(lhs, rhs);
  if (lhs->owner.owner_before(rhs->owner)) return true;
  if (rhs->owner.owner_before(lhs->owner)) return false;
  return lhs->object < rhs->object;
}

}  // namespace binder_host

extern "C" {

bool AIBinder_lt(const AIBinder* lhs, const AIBinder* rhs) {
  return binder_host::refsLess(lhs == nullptr ? nullptr : lhs->refs.get(),
                               rhs == nullptr ? nullptr : rhs->refs.get());
}

}  // extern "C"
