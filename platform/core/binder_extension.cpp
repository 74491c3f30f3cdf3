// Extensions: a local binder may carry a second binder, for interfaces added beside it without
// changing it. A proxy's holder asks the owner for it with the '_EXT' system transaction
// (binder_transact.cpp, served in binder_dispatch.cpp).
#include "binder_object.h"

namespace binder_host {

AIBinder* LocalBinder::extension() {
  std::lock_guard<std::mutex> lock(extensionMutex_);
  AIBinder_incStrong(extension_);
  return extension_;
}

void LocalBinder::setExtension(AIBinder* ext) {
  AIBinder_incStrong(ext);
  AIBinder* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(extensionMutex_);
    old = extension_;
    extension_ = ext;
  }
  // Outside the lock: the last reference may destroy a binder whose onDestroy reaches this one.
  AIBinder_decStrong(old);
}

}  // namespace binder_host

extern "C" {

binder_status_t AIBinder_setExtension(AIBinder* binder, AIBinder* ext) {
  if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
  binder_host::LocalBinder* local = binder_host::asLocal(binder);
  if (local == nullptr) return STATUS_INVALID_OPERATION;
  local->setExtension(ext);
  return STATUS_OK;
}

}  // extern "C"
