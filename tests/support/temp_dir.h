// A private temporary directory: made with mkdtemp under /tmp (mode 0700), removed with
// everything in it when the owner is destroyed. The cross-process tests use one as the socket
// transport's service directory.
//
// Threads: the test's main thread.
#pragma once

#include <string>

namespace binder_test {

class TempDir {
 public:
  // `stem` starts the directory's name ("/tmp/<stem>-XXXXXX"). path() is empty (and a gtest
  // failure recorded) if mkdtemp fails.
  explicit TempDir(const std::string& stem = "binder-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes `path` and, for a directory, everything below it. Errors are ignored.
void removeTree(const std::string& path);

}  // namespace binder_test
