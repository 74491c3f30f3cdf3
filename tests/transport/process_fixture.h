// The fixture of the cross-process tests: a private service directory per test (mkdtemp,
// exported as BINDER_SERVICE_DIR so the service processes use it too) and unique names.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "temp_dir.h"

namespace transport_test {

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override { setenv("BINDER_SERVICE_DIR", dir_.path().c_str(), 1); }

  // A name of its own for each use, so that tests in one process do not meet.
  std::string uniqueName(const char* base) {
    static int counter = 0;
    return std::string(base) + "/" + std::to_string(++counter);
  }

  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace transport_test
