#include "camera_connection.h"

#include <android/binder_manager.h>

namespace securecamera_cli {

std::string serviceNameFor(const std::string& instance) {
  return std::string(ISecureCamera::descriptor) + "/" + instance;
}

int connectCamera(const Invocation& inv, Output& out, std::shared_ptr<ISecureCamera>* camera) {
  const std::string name = serviceNameFor(inv.instance);
  AIBinder* raw = inv.wait ? AServiceManager_getService(name.c_str())
                           : AServiceManager_checkService(name.c_str());
  ndk::SpAIBinder binder(raw);
  if (binder.get() == nullptr) {
    // The platform said why on the line above: the registry it searched, and whether nobody
    // serves the name, the policy refused this user, or the registry could not be read.
    out.error("service " + name + " was not found (libbinder_ndk said why)" +
              (inv.wait ? "" : "; --wait waits for it"));
    out.object()["service"] = name;
    return kExitNoService;
  }
  *camera = ISecureCamera::fromBinder(binder);
  if (*camera == nullptr) {
    out.error("service " + name + " does not implement " + ISecureCamera::descriptor);
    return kExitBinderError;
  }
  return kExitOk;
}

}  // namespace securecamera_cli
