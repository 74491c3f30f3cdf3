/*
 * Starts child programs for the tests and collects how they end. Every start goes through the
 * ChildProcess constructor, which first has the shared temporary directory made and exported, so
 * children inherit it. A service counts as ready once its stdout shows "serving", and it is
 * stopped by signal and then waited for.
 */
#include "test_processes.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace securecamera_test {

std::string registrySearched() {
  const char* device = std::getenv("BINDER_DEVICE");
  // An empty BINDER_DEVICE counts as unset.
  if (device != nullptr && device[0] != '\0') {
    return std::string("at the service manager of ") + device;
  }
  return "in the registry " + serviceDirectory() + " (BINDER_SERVICE_DIR)";
}

const std::string& serviceDirectory() {
  static binder_test::TempDir dir("securecamera-test");
  // A static initializer, so the export runs once, after the directory exists; the 1 replaces an
  // inherited value.
  static bool exported = setenv("BINDER_SERVICE_DIR", dir.path().c_str(), 1) == 0;
  (void)exported;
  return dir.path();
}

std::string uniqueInstance(const std::string& prefix) {
  static int counter = 0;
  // With pid 812, the first call for "cam" gives "cam-812-1", the next "cam-812-2", whatever the
  // prefix.
  return prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  serviceDirectory();
  child_ = binder_test::ChildProcess::start(argv, env, binder_test::ChildStderr::kCollect);
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildProcess child(argv, env);
  RunResult r;
  // A failed start keeps exitCode -1 and leaves the strings empty.
  if (!child.started()) return r;
  const int status = child.wait();
  r.exitCode = ChildProcess::exitCode(status);
  r.ended = binder_test::describeWaitStatus(status);
  // Read only after wait(), which collects the remaining output.
  r.out = child.out();
  r.err = child.err();
  return r;
}

ServiceProcess::ServiceProcess(const std::string& instance, const std::vector<std::string>& args,
                               const std::string& binary)
    : instance_(instance), process_([&] {
        std::vector<std::string> argv = {binary.empty() ? SECURECAMERA_SERVICE_BINARY : binary,
                                         "--instance", instance};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }()) {
  ready_ = process_.started() && process_.waitForLine("serving");
}

ServiceProcess::~ServiceProcess() {
  if (!stopped_) stop(SIGTERM);
}

int ServiceProcess::stop(int sig) {
  // Keeps the destructor from signalling and waiting a second time.
  stopped_ = true;
  process_.signal(sig);
  return ChildProcess::exitCode(process_.wait());
}

}  // namespace securecamera_test
