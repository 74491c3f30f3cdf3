// A private service directory for one test: made under /tmp with mode 0700, named in
// BINDER_SERVICE_DIR for the test process and its children, removed with everything in it at
// the end.
//
// Threads: the test's main thread.
#pragma once

#include <string>

namespace sc_test {

class ServiceDir {
 public:
  // Creates the directory and sets BINDER_SERVICE_DIR to it in this process.
  ServiceDir();
  ~ServiceDir();

  ServiceDir(const ServiceDir&) = delete;
  ServiceDir& operator=(const ServiceDir&) = delete;

  const std::string& path() const { return path_; }
  // "BINDER_SERVICE_DIR=<path>", for a child's environment.
  std::string environment() const { return "BINDER_SERVICE_DIR=" + path_; }
  // The socket file of `instance` (a name of letters, digits, '.', '-' and '_', which file
  // names keep as they are), or "" when there is no socket by that name.
  std::string socketFor(const std::string& instance) const { return socketIn(path_, instance); }
  static std::string socketIn(const std::string& dir, const std::string& instance);

 private:
  std::string path_;
};

// Removes `path` and, for a directory, everything below it. Errors are ignored.
void removeTree(const std::string& path);

}  // namespace sc_test
