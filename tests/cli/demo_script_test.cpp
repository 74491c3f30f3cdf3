// tools/demo.sh, the project's first command, run against this build: it starts the service
// with a private service directory, runs the whole session, stops the service and cleans up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_processes.h"

namespace {

TEST(DemoScriptTest, RunsTheSessionStopsTheServiceAndCleansUp) {
  securecamera_test::RunResult r =
      // --no-build: the script must not rebuild the tree while other tests run its programs.
      securecamera_test::runProgram({"/bin/bash", DEMO_SCRIPT, "--build-dir", PROJECT_BINARY_DIR,
                                     "--no-build", "--frames", "5", "--rate", "200"},
                                    {"TMPDIR=" + securecamera_test::serviceDirectory()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* has :
       {"securecamera demo:", "init-ta", "dump", "end", "demo: the whole session passed"}) {
    EXPECT_NE(r.out.find(has), std::string::npos) << has << "\n" << r.out;
  }
  EXPECT_NE(r.err.find("== demo exit status: 0"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("service log"), std::string::npos) << "the service exited 0\n" << r.err;

  // The private service directory named on stderr is gone.
  const std::string marker = "(service directory ";
  size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string dir = r.err.substr(at + marker.size());
  dir = dir.substr(0, dir.find(')'));
  EXPECT_EQ(dir.rfind(securecamera_test::serviceDirectory(), 0), 0u) << dir;
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}

}  // namespace
