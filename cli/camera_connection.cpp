#include "camera_connection.h"

#include <android/binder_manager.h>

#include <cstdlib>

namespace securecamera_cli {

std::string serviceNameFor(const std::string& instance) {
  return std::string(ISecureCamera::descriptor) + "/" + instance;
}

int connectCamera(const Invocation& inv, Output& out, std::shared_ptr<ISecureCamera>* camera) {
  const std::string name = serviceNameFor(inv.instance);
  AIBinder* raw = inv.wait ? AServiceManager_getService(name.c_str())
                           : AServiceManager_checkService(name.c_str());
  ndk::SpAIBinder binder(raw);
  if (binder.get() == nullptr && AServiceManager_isDeclared(name.c_str())) {
    // Somebody serves the name but did not take this client (the platform said why above).
    out.error("service " + name + " is running but refused this client");
    out.object()["service"] = name;
    return kExitNoService;
  }
  if (binder.get() == nullptr) {
    const char* dir = std::getenv("BINDER_SERVICE_DIR");
    out.error("service " + name + " is not running" +
              (dir != nullptr ? std::string(" (service directory ") + dir + ")" : std::string()) +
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
