#include "serving_pid.h"

#include <cstdlib>
#include <string>

#include "service_dump.h"

namespace securecamera_cli {

pid_t servingPid(aidl::vendor::zorva::hardware::securecamera::ISecureCamera& camera) {
  binder_status_t status = STATUS_OK;
  const std::string text = captureDump(camera, {}, &status);
  if (status != STATUS_OK) return -1;
  const std::string key = "\n  pid: ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  const char* digits = text.c_str() + at + key.size();
  char* end = nullptr;
  const long pid = std::strtol(digits, &end, 10);
  if (end == digits || *end != '\n' || pid <= 0 || pid > 0x3fffffff) return -1;
  return static_cast<pid_t>(pid);
}

}  // namespace securecamera_cli
