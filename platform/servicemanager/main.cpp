// binder-servicemanager: the context manager of a binder device. It serves
// android.os.IServiceManager at handle 0, so that processes using the driver transport find
// each other's services by name. Usage: see kUsage.
#include <android/binder_process.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binder_platform_private.h"
#include "client_watch.h"
#include "readiness.h"
#include "service_manager_binder.h"
#include "service_policy.h"
#include "service_registry.h"
#include "service_starter.h"
#include "start_declarations.h"

namespace {

constexpr const char* kUsage =
    "Usage: binder-servicemanager [OPTIONS] [DEVICE]\n"
    "Serves android.os.IServiceManager as the context manager of a binder device, so that\n"
    "processes of the kernel driver transport find each other's services by name.\n"
    "DEVICE defaults to $BINDER_DEVICE, else /dev/binder. Who may register and find each name\n"
    "comes from the policy files (*.policy) in $BINDER_POLICY_DIR, else /etc/binder/policy.d and\n"
    "the installed ones; names without a rule: root and this program's user register, anybody\n"
    "finds.\n"
    "A client's getService of a name nobody serves starts the service declared for it in the\n"
    "init scripts (*.rc: service blocks with \"interface aidl NAME\") of $BINDER_INIT_DIR, else\n"
    "/etc/binder/init.d and the installed ones; checkService starts nothing.\n"
    "\n"
    "Options:\n";

// The kernel's count of strong references on a registered binder's node.
bool countReferences(AIBinder* binder, uint32_t* count) {
  return ABinderPlatform_getStrongReferenceCount(binder, count) == STATUS_OK;
}

void printUsage(FILE* to) {
  std::fputs(kUsage, to);
  std::fputs(binder_daemon::readinessUsage(), to);
  std::fputs(
      "  -h, --help       show this help\n"
      "  --version        show the version\n"
      "\n"
      "Under systemd (Type=notify) it sends READY=1 once it is the context manager.\n",
      to);
}

int serve(const std::string& device, const binder_daemon::ReadinessOptions& readiness) {
  // The platform reads the device of this process from BINDER_DEVICE at its first call.
  if (setenv("BINDER_DEVICE", device.c_str(), 1) != 0) {
    std::fprintf(stderr, "binder-servicemanager: cannot set BINDER_DEVICE\n");
    return 1;
  }
  // One looper thread is enough: the registry answers at once and calls out only one-way (the
  // client notices of lazy services, also sent by the watch's thread).
  ABinderProcess_setThreadPoolMaxThreadCount(0);
  // The access policy: read once, before serving; files that cannot be used stop the start.
  static binder_policy::ServicePolicy policy;
  std::string error;
  if (!policy.load(binder_policy::policyDirectories(), &error)) {
    std::fprintf(stderr, "binder-servicemanager: the access policy cannot be used: %s\n",
                 error.c_str());
    return 1;
  }
  static binder_servicemanager::ServiceRegistry registry(geteuid(), &policy, countReferences);
  static binder_servicemanager::ClientWatch watch(&registry);
  watch.start();
  // Declared services, started when a client waits for them; declarations that cannot be used
  // start nothing, but do not stop the service manager. Never destroyed: its destructor would
  // wait for the started services to end.
  static auto* starter =
      new binder_servicemanager::ServiceStarter(device, binder_servicemanager::initDirectories());
  AIBinder* binder = binder_servicemanager::newServiceManagerBinder(&registry, &watch, starter);
  if (binder == nullptr) {
    std::fprintf(stderr, "binder-servicemanager: out of memory\n");
    return 1;
  }
  binder_status_t status = ABinderPlatform_becomeContextManager(binder);
  if (status != STATUS_OK) {
    const char* why = status == STATUS_ALREADY_EXISTS      ? ": another process already is"
                      : status == STATUS_PERMISSION_DENIED ? ": the device refused this process"
                                                           : "";
    std::fprintf(stderr, "binder-servicemanager: cannot become the context manager of %s%s\n",
                 device.c_str(), why);
    return 1;
  }
  std::fprintf(stderr, "binder-servicemanager: serving %s\n", device.c_str());
  starter->refresh();  // says what the declarations are, or why they cannot be used
  binder_daemon::notifyReady(readiness, "serving " + device);
  ABinderProcess_joinThreadPool();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  binder_daemon::ReadinessOptions readiness;
  std::string device;
  for (int i = 1; i < argc; ++i) {
    std::string error;
    // True means the argument was a readiness option, well formed or not; a non-empty error marks
    // the bad ones. The index goes in by pointer so that the parser can move it past an option's
    // value.
    if (binder_daemon::parseReadinessOption(argc, argv, &i, &readiness, &error)) {
      if (error.empty()) continue;
      std::fprintf(stderr, "binder-servicemanager: %s\n", error.c_str());
      return 2;
    }
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      printUsage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("binder-servicemanager %s\n", SC_VERSION);
      return 0;
    }
    // One DEVICE at most: with "/dev/a /dev/b" the second finds device filled and the exit status
    // is 2. An empty argument gets through but leaves device empty, so the default below still
    // applies.
    if (argv[i][0] == '-' || !device.empty()) {
      std::fprintf(stderr, "binder-servicemanager: unexpected argument %s\n", argv[i]);
      printUsage(stderr);
      return 2;
    }
    device = argv[i];
  }
  if (device.empty()) {
    const char* env = std::getenv("BINDER_DEVICE");
    // A variable that is set but empty counts as unset.
    device = env != nullptr && env[0] != '\0' ? env : "/dev/binder";
  }
  // Must come before serve opens the device, because the binder driver ties its state to the
  // process that opened it.
  if (!binder_daemon::startInBackground(&readiness)) return 1;
  return serve(device, readiness);
}
