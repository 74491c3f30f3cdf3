// Where service sockets live, which directories are trusted, and how names become file names.
#include "socket/service_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "temp_dir.h"

namespace binder_host {
namespace socket_transport {
namespace {

// Checks how instance names turn into file names and back, and which directory is chosen and
// accepted for the service sockets. Name cases go through encoding and then decoding, so the
// mapping has to be reversible. Directory cases build a small tree in a temporary directory and
// either point environment variables at it or pass its paths straight to the default choice. The
// environment belongs to the whole process, so a test that reads it through the code sets its
// variables first.
struct NameCase {
  const char* instance;
  const char* fileName;  // null: refused
};

// Lets googletest print the instance name, not the bytes of two pointers, when a case fails.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << (c.instance == nullptr ? "(null)" : c.instance);
}

class InstanceNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(InstanceNameTest, Encodes) {
  const NameCase& c = GetParam();
  std::string out;
  bool ok = encodeInstanceName(c.instance, &out);
  if (c.fileName == nullptr) {
    EXPECT_FALSE(ok) << c.instance;
  } else {
    ASSERT_TRUE(ok) << c.instance;
    EXPECT_EQ(out, c.fileName);
    // A slash left in the result would name a file in some other directory.
    EXPECT_EQ(out.find('/'), std::string::npos);
    std::string back;
    // Decoding has to return the exact name, since a listing has only the file name to recover it
    // from.
    ASSERT_TRUE(decodeInstanceName(out, &back)) << out;
    EXPECT_EQ(back, c.instance);
  }
}

// Escaping works on bytes, so the accented letter, two bytes in UTF-8, becomes %C3%A9. The percent
// sign is escaped itself, which keeps decoding unambiguous. Dots stay as they are: "..." is an
// ordinary name, while "." and ".." are refused because they mean the directory and its parent.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceNameTest,
    testing::Values(NameCase{"default", "default"},
                    NameCase{"vendor.zorva.hardware.securecamera.ISecureCamera/default",
                             "vendor.zorva.hardware.securecamera.ISecureCamera%2Fdefault"},
                    NameCase{"A-z_0.9", "A-z_0.9"}, NameCase{"../etc/passwd", "..%2Fetc%2Fpasswd"},
                    NameCase{"a b", "a%20b"}, NameCase{"100%", "100%25"},
                    NameCase{"caf\xc3\xa9", "caf%C3%A9"}, NameCase{"...", "..."},
                    NameCase{"", nullptr}, NameCase{".", nullptr}, NameCase{"..", nullptr}));

TEST(InstanceNameTest, DifferentNamesNeverShareAFile) {
  // Several names look like the encoded form of another: "a/b" becomes a%2Fb, so the literal name
  // "a%2Fb" must become a%252Fb to stay apart.
  const char* names[] = {"a/b", "a%2Fb", "a%252Fb", "a b", "a%20b", "a_b", "a-b", "a.b"};
  std::set<std::string> files;
  for (const char* name : names) {
    std::string file;
    ASSERT_TRUE(encodeInstanceName(name, &file));
    // insert() reports false in `second` when an earlier name already produced this file.
    EXPECT_TRUE(files.insert(file).second) << name << " -> " << file;
  }
}

// Files in the directory that no instance name makes are not taken for services.
TEST(InstanceNameTest, DecodingRefusesWhatEncodingNeverMakes) {
  // Besides broken escapes, this holds files that would decode to something but are not what
  // encoding writes: %2f has a lowercase digit, and %41 is the letter A, which needs no escape.
  // Accepting them would let two files stand for one instance.
  const char* files[] = {"",    ".",   "..",  "a%",          "a%2",   "a%zz", "a%2f",
                         "%41", "a b", "a/b", "caf\xc3\xa9", "100%2", "x%%41"};
  for (const char* file : files) {
    // The marker shows that a refusal leaves the output string alone.
    std::string instance = "untouched";
    EXPECT_FALSE(decodeInstanceName(file, &instance)) << file;
    EXPECT_EQ(instance, "untouched") << file;
  }
}

// The directory a registration uses (and makes when missing), on a machine without the system
// registry.
bool serviceDirectory(std::string* directory, std::string* problem) {
  Registry registry;
  RegistryProblem kind;
  if (!resolveRegistry(true, "/nonexistent/run/binder", &registry, &kind, problem)) return false;
  *directory = registry.directory;
  return true;
}

TEST(ServiceDirectoryTest, UsesTheVariablesInOrder) {
  binder_test::TempDir dir;
  std::string explicitDir = dir.path() + "/explicit";
  std::string runtime = dir.path() + "/runtime";
  // Only the runtime directory exists beforehand; the explicit one and the "binder" subdirectory
  // have to be created by the calls below.
  ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));

  setenv("BINDER_SERVICE_DIR", explicitDir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::string found;
  std::string problem;
  ASSERT_TRUE(serviceDirectory(&found, &problem)) << problem;
  EXPECT_EQ(found, explicitDir);

  setenv("BINDER_SERVICE_DIR", "", 1);
  ASSERT_TRUE(serviceDirectory(&found, &problem)) << problem;
  EXPECT_EQ(found, runtime + "/binder");

  unsetenv("BINDER_SERVICE_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  // This step works on the real /tmp, so the expected path holds only while that name is free or
  // is already a private directory of this user.
  ASSERT_TRUE(serviceDirectory(&found, &problem)) << problem;
  EXPECT_EQ(found, "/tmp/binder-" + std::to_string(geteuid()));

  // Every directory it made is private.
  for (const std::string& made : {explicitDir, runtime + "/binder"}) {
    struct stat info;
    ASSERT_EQ(0, stat(made.c_str(), &info));
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
}

// The system registry comes between the variable and the per-user registry; which one is used
// shows in the description every lookup failure quotes, and a lookup makes nothing.
TEST(ServiceDirectoryTest, TheSystemRegistryWhenItExistsAndLookupsCreateNothing) {
  binder_test::TempDir dir;
  const std::string system = dir.path() + "/run-binder";
  const std::string runtime = dir.path() + "/runtime";
  ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
  unsetenv("BINDER_SERVICE_DIR");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Registry registry;
  RegistryProblem kind;
  std::string problem;

  // Not installed: the per-user registry, which a lookup reports missing and does not make.
  EXPECT_FALSE(resolveRegistry(false, system, &registry, &kind, &problem));
  EXPECT_EQ(kind, RegistryProblem::kMissing);
  EXPECT_EQ(registry.description, "the per-user registry " + runtime + "/binder");
  struct stat info;
  EXPECT_NE(0, lstat((runtime + "/binder").c_str(), &info)) << "a lookup made the directory";

  // Installed (root's, sticky, as tmpfiles.d makes it): every process uses it, shared.
  ASSERT_EQ(0, mkdir(system.c_str(), 0755));
  ASSERT_EQ(0, chmod(system.c_str(), 01777));
  ASSERT_TRUE(resolveRegistry(false, system, &registry, &kind, &problem)) << problem;
  EXPECT_EQ(registry.directory, system);
  EXPECT_EQ(registry.description, "the system registry " + system);
  EXPECT_TRUE(registry.shared);
  EXPECT_EQ(socketPathIn(registry, "a%2Fb"), system + "/a%2Fb/socket");

  // The variable still overrides; a mistyped one is reported, not made.
  const std::string typo = dir.path() + "/no-such-registry";
  setenv("BINDER_SERVICE_DIR", typo.c_str(), 1);
  EXPECT_FALSE(resolveRegistry(false, system, &registry, &kind, &problem));
  EXPECT_EQ(kind, RegistryProblem::kMissing);
  EXPECT_EQ(registry.description, "the registry " + typo + " (BINDER_SERVICE_DIR)");
  EXPECT_NE(0, lstat(typo.c_str(), &info)) << "a lookup made the directory";
  ASSERT_TRUE(resolveRegistry(true, system, &registry, &kind, &problem)) << problem;
  EXPECT_FALSE(registry.shared);
  EXPECT_EQ(socketPathIn(registry, "a%2Fb"), typo + "/a%2Fb");
  unsetenv("BINDER_SERVICE_DIR");
  unsetenv("XDG_RUNTIME_DIR");
}

struct DirCase {
  const char* name;
  mode_t mode;  // 0: a symbolic link to a good directory; 1: a regular file
  bool accepted;
};

void PrintTo(const DirCase& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

class ServiceDirectoryModeTest : public testing::TestWithParam<DirCase> {};

TEST_P(ServiceDirectoryModeTest, ChecksTheDirectory) {
  const DirCase& c = GetParam();
  binder_test::TempDir dir;
  std::string target = dir.path() + "/dir";
  if (c.mode == 0) {
    std::string real = dir.path() + "/real";
    ASSERT_EQ(0, mkdir(real.c_str(), 0700));
    // The link leads to a private directory that would pass by itself, so the refusal can only
    // come from the link.
    ASSERT_EQ(0, symlink(real.c_str(), target.c_str()));
  } else if (c.mode == 1) {
    FILE* file = fopen(target.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
  } else {
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    // mkdir() applies the umask, so the mode is set again explicitly. With a umask of 022, 0770
    // would end up as 0750, which is accepted, and the case would test the wrong thing.
    ASSERT_EQ(0, chmod(target.c_str(), c.mode));
  }
  setenv("BINDER_SERVICE_DIR", target.c_str(), 1);
  std::string found;
  std::string problem;
  EXPECT_EQ(c.accepted, serviceDirectory(&found, &problem)) << c.name << ": " << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceDirectoryModeTest,
    testing::Values(DirCase{"private", 0700, true}, DirCase{"group_readable", 0750, true},
                    DirCase{"group_writable", 0770, false}, DirCase{"world_writable", 0707, false},
                    DirCase{"shared_sticky_world_writable", 01777, true},
                    DirCase{"symlink", 0, false}, DirCase{"regular_file", 1, false}),
    [](const testing::TestParamInfo<DirCase>& caseInfo) {
      return std::string(caseInfo.param.name);
    });

TEST(ServiceDirectoryTest, RefusesADirectoryOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  binder_test::TempDir dir;
  std::string target = dir.path() + "/theirs";
  ASSERT_EQ(0, mkdir(target.c_str(), 0700));
  // The mode stays 0700, so the owner is the one thing wrong with this directory.
  ASSERT_EQ(0, chown(target.c_str(), 65534, 65534));
  setenv("BINDER_SERVICE_DIR", target.c_str(), 1);
  std::string found;
  std::string problem;
  EXPECT_FALSE(serviceDirectory(&found, &problem));
  EXPECT_NE(problem.find("another user"), std::string::npos) << problem;
}

// The default directory in /tmp is open to anybody to take first: what this user does when it
// finds the name taken.
struct SquatCase {
  const char* name;
  int squat;        // 0 nothing, 1 a directory of another user, 2 a symbolic link, 3 a regular file
  int home;         // 0 a good home, 1 none, 2 a home that others may write to
  bool expectHome;  // the directory is <home>/.binder (else <tmp>/binder-<uid>)
  bool found;
};

void PrintTo(const SquatCase& c, std::ostream* os) {
  *os << (c.name == nullptr ? "(null)" : c.name);
}

// Each case prepares the shared name and the home separately, then asks for the default directory
// with both paths passed in, so the real /tmp and home stay out of it.
class DefaultDirectoryTest : public testing::TestWithParam<SquatCase> {};

TEST_P(DefaultDirectoryTest, FallsBackToTheHomeWhenTheSharedNameIsTaken) {
  const SquatCase& c = GetParam();
  if (c.squat == 1 && geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  binder_test::TempDir dir;
  const std::string tmp = dir.path() + "/tmp";
  const std::string shared = tmp + "/binder-" + std::to_string(geteuid());
  ASSERT_EQ(0, mkdir(tmp.c_str(), 01777));
  // Gives the parent the usual mode of /tmp whatever the umask is. Such a mode is fine for the
  // parent, though it is refused for the service directory itself.
  ASSERT_EQ(0, chmod(tmp.c_str(), 01777));
  if (c.squat == 1) {
    ASSERT_EQ(0, mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, chown(shared.c_str(), 65534, 65534));
  } else if (c.squat == 2) {
    // Points at an existing directory, so the name is taken by something that resolves and not by
    // a dangling link.
    ASSERT_EQ(0, symlink(dir.path().c_str(), shared.c_str()));
  } else if (c.squat == 3) {
    FILE* file = fopen(shared.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
  }
  std::string home;
  if (c.home != 1) {
    home = dir.path() + "/home";
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    if (c.home == 2) {
      // In a home that others may write to, they could replace .binder, so it is no fallback.
      ASSERT_EQ(0, chmod(home.c_str(), 0777));
    }
  }
  std::string found;
  std::string problem;
  ASSERT_EQ(c.found, defaultServiceDirectory(tmp, home, &found, &problem)) << problem;
  if (!c.found) {
    // Says what to do about it.
    EXPECT_NE(problem.find("set BINDER_SERVICE_DIR"), std::string::npos) << problem;
    return;
  }
  // For "taken_as_a_file" the shared name is a regular file and the home is good, so the answer is
  // .binder in the home; for "free" it is the shared path.
  EXPECT_EQ(found, c.expectHome ? home + "/.binder" : shared);
  struct stat info;
  // Uses lstat() so that a symbolic link to a directory would fail the check below.
  ASSERT_EQ(0, lstat(found.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
  // The same answer every time, so a client finds where its service is.
  std::string again;
  // The first call had to create the directory; this one finds it in place and must accept it.
  ASSERT_TRUE(defaultServiceDirectory(tmp, home, &again, &problem));
  EXPECT_EQ(again, found);
}

// The shared name is preferred when it can be used, the home comes second, and with neither the
// call fails instead of settling for a directory that others control.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultDirectoryTest,
                         testing::Values(SquatCase{"free", 0, 0, false, true},
                                         SquatCase{"taken_by_another_user", 1, 0, true, true},
                                         SquatCase{"taken_as_a_symbolic_link", 2, 0, true, true},
                                         SquatCase{"taken_as_a_file", 3, 0, true, true},
                                         SquatCase{"taken_and_no_home", 3, 1, false, false},
                                         SquatCase{"taken_and_a_home_others_may_write", 3, 2, false,
                                                   false}),
                         [](const testing::TestParamInfo<SquatCase>& caseInfo) {
                           // The label becomes part of the test's name, hence the underscores
                           // instead of spaces.
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace socket_transport
}  // namespace binder_host
