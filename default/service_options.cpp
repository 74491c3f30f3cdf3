/*
 * Turns the command line into a ServiceOptions and supplies the registered name and the help text.
 * parseServiceOptions walks argv once, offers each argument to the shared readiness parser first
 * and then matches its own options, with parseInt checking the numeric ones. Nothing here keeps
 * state between calls.
 */
#include "service_options.h"

#include <aidl/vendor/zorva/hardware/securecamera/ISecureCamera.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <securecamera/protocol.h>

#include "instance_name.h"

namespace securecamera {

namespace {

// Accepts a decimal number only if it fills the whole string: "12x" stops strtol at the x and
// fails. `*out` is written on success only.
bool parseInt(const char* text, long min, long max, long* out) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

std::string serviceName(const std::string& instance) {
  return std::string(aidl::vendor::zorva::hardware::securecamera::ISecureCamera::descriptor) + "/" +
         instance;
}

// The defaults and ranges are spelled out in this text, so a change to ServiceOptions'
// initialisers or to the limits in parseServiceOptions must be repeated here.
std::string serviceUsage() {
  return std::string(
             "usage: securecamera-service [--instance NAME] [--rate FPS] [--threads N] [--lazy]\n"
             "       [--ready-fd N | --background]\n"
             "\n"
             "Serves the reference secure camera as\n"
             "vendor.zorva.hardware.securecamera.ISecureCamera/NAME (default NAME: default) until\n"
             "SIGTERM or SIGINT, then ends its stream and sessions and withdraws the name.\n"
             "\n"
             "  --instance NAME  instance to register (1 to 64 letters, digits, '.', '_' and '-')\n"
             "  --rate FPS       frames per second of a stream started with value 0 (default 30,\n"
             "                   1..1000)\n"
             "  --threads N      most binder threads serving calls at once (default 4, 1..64)\n"
             "  --lazy           register as a lazy service: exit (status 0) once no client has\n"
             "                   held the service for the grace period ($BINDER_LAZY_GRACE_MS\n"
             "                   milliseconds, default 5000); started again on demand by socket\n"
             "                   activation (securecamera-service@.socket)\n") +
         binder_daemon::readinessUsage() +
         "  -h, --help       show this help\n"
         "  --version        show the version\n"
         "\n"
         "Under systemd (Type=notify) it sends READY=1 once its name is registered.\n"
         "The service directory is $BINDER_SERVICE_DIR, else $XDG_RUNTIME_DIR/binder, else\n"
         "/tmp/binder-<uid>; with BINDER_DEVICE set it registers with the service manager of\n"
         "that binder device instead.\n";
}

// `*error` must be empty on entry, since the readiness branch takes any text in it as failure.
// Options gather in a local, so `*out` stays untouched when parsing fails.
bool parseServiceOptions(int argc, char** argv, ServiceOptions* out, std::string* error) {
  ServiceOptions o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Moves the loop's own index: for `--rate 60` at i = 1 it returns argv[2] and leaves i at 2,
    // so the loop goes on at 3. The next argument is taken even if it looks like an option.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        *error = std::string(name) + " needs a value";
        return nullptr;
      }
      return argv[++i];
    };
    long n = 0;
    if (binder_daemon::parseReadinessOption(argc, argv, &i, &o.readiness, error)) {
      if (!error->empty()) return false;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      // Parsing goes on, so a bad argument after --help still fails.
      o.help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      o.version = true;
    } else if (std::strcmp(arg, "--instance") == 0) {
      const char* v = value(arg);
      if (v == nullptr) return false;
      o.instance = v;
      std::string problem = instanceNameProblem(o.instance);
      if (!problem.empty()) {
        *error = "bad instance name: " + problem;
        return false;
      }
    } else if (std::strcmp(arg, "--lazy") == 0) {
      o.lazy = true;
    } else if (std::strcmp(arg, "--rate") == 0) {
      const char* v = value(arg);
      if (v == nullptr) return false;
      // The message states the range literally and must follow kMinRate and kMaxRate.
      if (!parseInt(v, kMinRate, kMaxRate, &n)) {
        *error = std::string("--rate must be 1..1000, not '") + v + "'";
        return false;
      }
      o.defaultRate = static_cast<int32_t>(n);
    } else if (std::strcmp(arg, "--threads") == 0) {
      const char* v = value(arg);
      if (v == nullptr) return false;
      if (!parseInt(v, 1, 64, &n)) {
        *error = std::string("--threads must be 1..64, not '") + v + "'";
        return false;
      }
      o.maxThreads = static_cast<uint32_t>(n);
    } else {
      *error = std::string("unknown argument '") + arg + "'";
      return false;
    }
  }
  *out = o;
  return true;
}

}  // namespace securecamera
