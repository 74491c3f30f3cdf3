/*
 * Supplies the client's path, one service directory per process, unique instance names and client
 * launches to the tests.
 */
#include "camera_fixture.h"

#include <unistd.h>

#include <atomic>

namespace sc_test {

const char* testClientProgram() {
  return TEST_CAMERA_CLIENT;
}

ServiceDir& sharedServiceDir() {
  static ServiceDir dir;
  return dir;
}

// The pid separates test processes running together, the counter calls within one: "cam" in
// process 812 gives "cam-812-0", then "cam-812-1".
std::string uniqueInstance(const std::string& stem) {
  static std::atomic<int> next{0};
  return stem + "-" + std::to_string(getpid()) + "-" + std::to_string(next.fetch_add(1));
}

std::unique_ptr<ChildProcess> startClient(const std::vector<std::string>& args,
                                          const std::vector<std::string>& env) {
  std::vector<std::string> argv = {testClientProgram()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::start(argv, env);
}

}  // namespace sc_test
