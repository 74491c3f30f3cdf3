// The service directory that the fault, soak and access tests of one test process share: a
// private directory (tests/support TempDir), named in BINDER_SERVICE_DIR for the process and its
// children.
//
// Threads: the test's main thread.
#pragma once

#include <string>

#include "child_process.h"
#include "process_counts.h"
#include "temp_dir.h"

namespace sc_test {

// The process and /proc helpers of tests/support, under the names these tests use.
using binder_test::ChildProcess;
using binder_test::describe;
using binder_test::describeWaitStatus;
using binder_test::eventually;
using binder_test::ProcessStats;
using binder_test::readProcessStats;
using binder_test::removeTree;
using binder_test::residentMemoryIsItsOwn;
using binder_test::settledStats;
using binder_test::threadBlockedInIo;

class ServiceDir {
 public:
  // Creates the directory and sets BINDER_SERVICE_DIR to it in this process.
  ServiceDir();

  ServiceDir(const ServiceDir&) = delete;
  ServiceDir& operator=(const ServiceDir&) = delete;

  const std::string& path() const { return dir_.path(); }
  // "BINDER_SERVICE_DIR=<path>", for a child's environment.
  std::string environment() const { return "BINDER_SERVICE_DIR=" + path(); }
  // The socket file of `instance` (a name of letters, digits, '.', '-' and '_', which file
  // names keep as they are), or "" when there is no socket by that name.
  std::string socketFor(const std::string& instance) const { return socketIn(path(), instance); }
  static std::string socketIn(const std::string& dir, const std::string& instance);

 private:
  binder_test::TempDir dir_{"sc-test"};
};

}  // namespace sc_test
