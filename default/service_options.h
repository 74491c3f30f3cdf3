// The command line of securecamera-service.
#pragma once

#include <cstdint>
#include <string>

#include "readiness.h"

namespace securecamera {

struct ServiceOptions {
  std::string instance = "default";
  int32_t defaultRate = 30;
  uint32_t maxThreads = 4;
  bool lazy = false;  // registered as a lazy service: exits once no client holds it
  bool help = false;
  bool version = false;
  binder_daemon::ReadinessOptions readiness;
};

// The fully qualified service name an instance registers under.
std::string serviceName(const std::string& instance);

// Parses argv; false with a message in `*error` for bad usage.
bool parseServiceOptions(int argc, char** argv, ServiceOptions* out, std::string* error);

// The --help text (the source of the manual page too).
std::string serviceUsage();

}  // namespace securecamera
