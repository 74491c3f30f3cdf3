// The access policy's files: what a rule says, which rule decides a name, and how malformed or
// untrusted files are refused (they are outside input, so each refusal names file, line and why).
#include "service_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace binder_policy {
namespace {

struct BadText {
  const char* name;
  std::string text;
  const char* error;  // part of the message, after "<origin>:<line>: "
};

void PrintTo(const BadText& c, std::ostream* os) {
  *os << c.name;
}

class PolicyParseTest : public testing::TestWithParam<BadText> {};

TEST_P(PolicyParseTest, RefusesWithFileLineAndReason) {
  ServicePolicy policy;
  std::string error;
  EXPECT_FALSE(policy.parse(GetParam().text, "test.policy", &error));
  EXPECT_EQ(error.rfind("test.policy:2: ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

const std::string kGood = "a.b/c root *\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyParseTest,
    testing::Values(
        BadText{"two_fields", kGood + "a.b/d root\n", "got 2 fields"},
        BadText{"four_fields", kGood + "a.b/d root * extra\n", "got 4 fields"},
        BadText{"bad_name_byte", kGood + "a$b root *\n", "is no service name"},
        BadText{"star_inside", kGood + "a*b root *\n", "is no service name"},
        BadText{"dotdot", kGood + ".. root *\n", "is no service name"},
        BadText{"name_too_long", kGood + std::string(128, 'n') + " root *\n", "no service name"},
        BadText{"duplicate", kGood + "a.b/c 0 *\n", "has a rule already, at test.policy:1"},
        BadText{"unknown_user", kGood + "a.b/d no-such-user-here *\n", "unknown user"},
        BadText{"unknown_group", kGood + "a.b/d @no-such-group-here *\n", "unknown group"},
        BadText{"empty_item", kGood + "a.b/d 0,,1 *\n", "an empty user or group"},
        BadText{"star_with_others", kGood + "a.b/d 0 *,5\n", "cannot be listed with others"},
        BadText{"id_out_of_range", kGood + "a.b/d 4294967295 *\n", "unknown user"},
        BadText{"too_many_principals",
                kGood + "a.b/d " +
                    [] {
                      std::string list = "0";
                      for (int i = 1; i <= 64; ++i) list += "," + std::to_string(i);
                      return list;
                    }() +
                    " *\n",
                "more than 64 users and groups"},
        BadText{"line_too_long", kGood + "a.b/d root * #" + std::string(1100, 'x') + "\n",
                "line longer than 1024 bytes"},
        BadText{"carriage_return", kGood + "a.b/d root *\r\n", "carriage return"},
        BadText{"nul_byte", kGood + std::string("a.b/d root \0*\n", 14), "NUL"}),
    [](const testing::TestParamInfo<BadText>& c) { return std::string(c.param.name); });

TEST(PolicyParseTest, RefusesMoreRulesThanTheLimit) {
  std::string text;
  for (size_t i = 0; i <= kMaxRules; ++i) text += "n" + std::to_string(i) + " root *\n";
  ServicePolicy policy;
  std::string error;
  EXPECT_FALSE(policy.parse(text, "many.policy", &error));
  EXPECT_NE(error.find("more than 1024 rules"), std::string::npos) << error;
}

struct Query {
  const char* name;
  uid_t uid;
  Decision mayRegister;
  Decision mayFind;
};

void PrintTo(const Query& q, std::ostream* os) {
  *os << q.name << " as " << q.uid;
}

// One policy, many questions: comments and blank lines, exact names over patterns, longer
// patterns over shorter ones, numeric users and groups, root's standing.
class PolicyDecisionTest : public testing::TestWithParam<Query> {
 protected:
  static ServicePolicy& policy() {
    static ServicePolicy* made = [] {
      auto* p = new ServicePolicy();
      std::string error;
      EXPECT_TRUE(
          p->parse("# camera names\n"
                   "\n"
                   "cam.ICamera/*        1000      *        # every instance\n"
                   "cam.ICamera/private  1000,1001 1002\n"
                   "cam.*                0         @0\n"
                   "\tnet.IRadio\t 2000\t2001,2002 \n",
                   "decide.policy", &error))
          << error;
      return p;
    }();
    return *made;
  }
};

TEST_P(PolicyDecisionTest, Decides) {
  const Query& q = GetParam();
  std::string why;
  EXPECT_EQ(policy().mayRegister(q.name, q.uid, &why), q.mayRegister) << why;
  EXPECT_EQ(policy().mayFind(q.name, q.uid, &why), q.mayFind) << why;
  if (q.mayFind != Decision::kNoRule) {
    EXPECT_NE(why.find("decide.policy:"), std::string::npos);
  }
}

constexpr Decision kYes = Decision::kAllowed;
constexpr Decision kNo = Decision::kRefused;
constexpr Decision kNone = Decision::kNoRule;

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyDecisionTest,
    testing::Values(Query{"cam.ICamera/default", 1000, kYes, kYes},
                    Query{"cam.ICamera/default", 1001, kNo, kYes},
                    Query{"cam.ICamera/default", 0, kNo, kYes},
                    Query{"cam.ICamera/private", 1001, kYes, kNo},
                    Query{"cam.ICamera/private", 1002, kNo, kYes},
                    Query{"cam.ICamera/private", 0, kNo, kYes},
                    Query{"cam.IOther/x", 0, kYes, kYes}, Query{"cam.IOther/x", 1000, kNo, kNo},
                    Query{"net.IRadio", 2000, kYes, kNo}, Query{"net.IRadio", 2002, kNo, kYes},
                    Query{"net.IRadio/x", 2000, kNone, kNone}, Query{"ca", 1000, kNone, kNone}),
    [](const testing::TestParamInfo<Query>& c) {
      std::string name = c.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name + "_as_" + std::to_string(c.param.uid);
    });

TEST(PolicyDecisionTest, AStarAloneGovernsEveryName) {
  ServicePolicy policy;
  std::string error;
  ASSERT_TRUE(policy.parse("* 0 0\nlisted 5 *\n", "all.policy", &error)) << error;
  std::string why;
  EXPECT_EQ(policy.mayRegister("anything/at.all", 5, &why), Decision::kRefused);
  EXPECT_EQ(policy.mayRegister("listed", 5, &why), Decision::kAllowed);
}

// Files on disk: which are read, which mask others, and which are refused.
class PolicyLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    admin_ = dir_.path() + "/etc";
    shipped_ = dir_.path() + "/share";
    ASSERT_EQ(0, mkdir(admin_.c_str(), 0755));
    ASSERT_EQ(0, mkdir(shipped_.c_str(), 0755));
  }
  static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ASSERT_EQ(0, chmod(path.c_str(), mode));
  }
  bool load(ServicePolicy* policy, std::string* error) {
    return policy->load({admin_, shipped_, dir_.path() + "/missing"}, error);
  }

  binder_test::TempDir dir_;
  std::string admin_;
  std::string shipped_;
};

TEST_F(PolicyLoadTest, ReadsEveryPolicyFileAndAnEarlierFolderMasksALaterOne) {
  write(shipped_ + "/camera.policy", "cam 1000 *\n");
  write(shipped_ + "/radio.policy", "radio 2000 *\n");
  write(shipped_ + "/notes.txt", "this is no policy\n");
  write(admin_ + "/camera.policy", "cam 3000 *\n");
  ServicePolicy policy;
  std::string error;
  ASSERT_TRUE(load(&policy, &error)) << error;
  std::string why;
  EXPECT_EQ(policy.mayRegister("cam", 3000, &why), Decision::kAllowed) << why;
  EXPECT_EQ(policy.mayRegister("cam", 1000, &why), Decision::kRefused) << why;
  EXPECT_EQ(policy.mayRegister("radio", 2000, &why), Decision::kAllowed) << why;
}

TEST_F(PolicyLoadTest, TheSameNameInTwoFilesIsAnError) {
  write(shipped_ + "/a.policy", "cam 1000 *\n");
  write(shipped_ + "/b.policy", "cam 1000 *\n");
  ServicePolicy policy;
  std::string error;
  EXPECT_FALSE(load(&policy, &error));
  EXPECT_NE(error.find("b.policy:1: \"cam\" has a rule already, at " + shipped_ + "/a.policy:1"),
            std::string::npos)
      << error;
}

struct Untrusted {
  const char* name;
  int what;  // 0 a file others may write, 1 a folder others may write, 2 too large, 3 a link,
             // 4 a folder that is a file, 5 a file of another user, 6 too many files
  const char* error;
};

void PrintTo(const Untrusted& c, std::ostream* os) {
  *os << c.name;
}

class PolicyUntrustedTest : public PolicyLoadTest, public testing::WithParamInterface<Untrusted> {};

TEST_P(PolicyUntrustedTest, IsRefused) {
  const std::string file = shipped_ + "/x.policy";
  switch (GetParam().what) {
    case 0:
      write(file, "cam 0 *\n", 0666);
      break;
    case 1:
      ASSERT_EQ(0, chmod(shipped_.c_str(), 0777));
      break;
    case 2:
      write(file, std::string(kMaxFileBytes + 1, '#'));
      break;
    case 3:
      write(dir_.path() + "/real", "cam 0 *\n");
      ASSERT_EQ(0, symlink((dir_.path() + "/real").c_str(), file.c_str()));
      break;
    case 4:
      ASSERT_EQ(0, rmdir(admin_.c_str()));
      write(admin_, "");
      break;
    case 5:
      if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
      write(file, "cam 0 *\n");
      ASSERT_EQ(0, chown(file.c_str(), 54321, 54321));
      break;
    case 6:
      for (size_t i = 0; i <= kMaxFiles; ++i)
        write(shipped_ + "/" + std::to_string(i) + ".policy", "");
      break;
  }
  ServicePolicy policy;
  std::string error;
  EXPECT_FALSE(load(&policy, &error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyUntrustedTest,
    testing::Values(Untrusted{"file_others_may_write", 0,
                              "x.policy is writable by group or others"},
                    Untrusted{"folder_others_may_write", 1, "share is writable by group or others"},
                    Untrusted{"file_too_large", 2, "is larger than 65536 bytes"},
                    Untrusted{"symbolic_link", 3, "cannot open"},
                    Untrusted{"folder_is_a_file", 4, "is not a directory"},
                    Untrusted{"file_of_another_user", 5, "belongs to uid 54321"},
                    Untrusted{"too_many_files", 6, "more than 64 policy files"}),
    [](const testing::TestParamInfo<Untrusted>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace binder_policy
