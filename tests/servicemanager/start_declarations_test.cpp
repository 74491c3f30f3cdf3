// The start declarations of init scripts: what a block declares, how init's words are split
// (quotes, escapes, continuations, comments), and how malformed, oversized or untrusted files are
// refused (they are outside input, so each refusal names file, line and why).
#include "start_declarations.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

namespace binder_servicemanager {
namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// One accepted script and what its block must hold. The name becomes the suffix of the test's
// name, so it must be unique among the cases and made of letters, digits and underscores.
struct GoodText {
  const char* name;
  std::string text;
  std::vector<std::string> argv;   // of the one block that serves "test.n/a"
  std::vector<std::string> names;  // what it serves
  Environment environment;
};

// GoogleTest finds this overload through the namespace of the type; without it, a failing case
// would be printed as the raw bytes of the struct.
void PrintTo(const GoodText& c, std::ostream* os) {
  *os << c.name;
}

// The instantiation below puts "Cases/" before this suite name, so the plain TEST cases that use
// the same name form a suite of their own and take no parameter.
class DeclarationParseTest : public testing::TestWithParam<GoodText> {};

TEST_P(DeclarationParseTest, ReadsTheBlock) {
  StartDeclarations declarations;
  std::string error;
  ASSERT_TRUE(declarations.parse(GetParam().text, "test.rc", &error)) << error;
  // The lookup goes by a served name and not by the name of the block, so each case in the table
  // has to serve test.n/a.
  const StartDeclaration* block = declarations.declarationFor("test.n/a");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->argv, GetParam().argv);
  EXPECT_EQ(block->names, GetParam().names);
  EXPECT_EQ(block->environment, GetParam().environment);
  EXPECT_EQ(block->origin.rfind("test.rc:", 0), 0u) << block->origin;
  for (const std::string& name : GetParam().names) {
    // Compares pointers, not contents: all names of a block must lead to the one stored
    // declaration, not to equal copies of it.
    EXPECT_EQ(declarations.declarationFor(name), block) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeclarationParseTest,
    testing::Values(
        GoodText{"minimal",
                 "service a /bin/a\n    interface aidl test.n/a\n",
                 {"/bin/a"},
                 {"test.n/a"},
                 {}},
        GoodText{"no_final_newline",
                 "service a /bin/a\n interface aidl test.n/a",
                 {"/bin/a"},
                 {"test.n/a"},
                 {}},
        GoodText{"arguments",
                 "service a /bin/a --lazy -x 3\n\tinterface aidl test.n/a\n",
                 {"/bin/a", "--lazy", "-x", "3"},
                 {"test.n/a"},
                 {}},
        GoodText{"quotes_keep_spaces_and_semicolons",
                 "service a /bin/a \"two words\" \"x; rm -rf /\" a\"b c\"d \"\"\n"
                 "  interface aidl test.n/a\n",
                 {"/bin/a", "two words", "x; rm -rf /", "ab cd", ""},
                 {"test.n/a"},
                 {}},
        GoodText{"escapes",
                 "service a /bin/a a\\ b \\\"q\\\" \"in \\\" quote\" \\n\\t\\r \\#not \\\\\n"
                 "  interface aidl test.n/a\n",
                 {"/bin/a", "a b", "\"q\"", "in \" quote", "\n\t\r", "#not", "\\"},
                 {"test.n/a"},
                 {}},
        GoodText{"continuation",
                 "service a /bin/a one \\\n    two\n  interface aidl test.n/a\n",
                 {"/bin/a", "one", "two"},
                 {"test.n/a"},
                 {}},
        GoodText{"comments",
                 "# a script\nservice a /bin/a x#y # the rest\n  # inside\n"
                 "  interface aidl test.n/a # served\n\n",
                 {"/bin/a", "x#y"},
                 {"test.n/a"},
                 {}},
        GoodText{"several_names_and_hidl",
                 "service a /bin/a\n  interface aidl test.n/a\n"
                 "  interface android.hardware.foo@1.0::IFoo default\n"
                 "  interface aidl test.n/b\n",
                 {"/bin/a"},
                 {"test.n/a", "test.n/b"},
                 {}},
        GoodText{"ignored_options",
                 "service a /bin/a\n  class hal\n  disabled\n  oneshot\n  seclabel u:r:a:s0\n"
                 "  capabilities NET_ADMIN\n  task_profiles ServiceCapacityLow\n"
                 "  rlimit nice 40 40\n  priority -20\n  ioprio rt 4\n  writepid /dev/x\n"
                 "  interface aidl test.n/a\n",
                 {"/bin/a"},
                 {"test.n/a"},
                 {}},
        GoodText{"actions_and_imports_skipped",
                 "import /init.${ro.hardware}.rc\non boot\n    start a\n    setprop x y\n"
                 "service a /bin/a\n  interface aidl test.n/a\non property:x=1\n"
                 "    exec /bin/whatever\n",
                 {"/bin/a"},
                 {"test.n/a"},
                 {}},
        GoodText{"setenv",
                 "service a /bin/a\n  setenv GREETING \"hello world\"\n  setenv _X2 a=b\n"
                 "  interface aidl test.n/a\n",
                 {"/bin/a"},
                 {"test.n/a"},
                 {{"GREETING", "hello world"}, {"_X2", "a=b"}}}),
    [](const testing::TestParamInfo<GoodText>& c) { return std::string(c.param.name); });

// Three blocks cover the combinations: a has only a user line, b has user and group lines, and c
// has neither. In b the group line comes before the user line, so the parser must not depend on
// their order.
TEST(DeclarationParseTest, ResolvesUsersAndGroups) {
  // The name of uid 0 is read from the user database instead of being written into the script, so
  // the user line names an account that this machine knows.
  passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  StartDeclarations declarations;
  std::string error;
  ASSERT_TRUE(declarations.parse(std::string("service a /bin/a\n  interface aidl test.n/a\n"
                                             "  user ") +
                                     root->pw_name +
                                     "\n"
                                     "service b /bin/b\n  interface aidl test.n/b\n"
                                     "  group 4242 root 4343\n  user 4141\n"
                                     "service c /bin/c\n  interface aidl test.n/c\n",
                                 "test.rc", &error))
      << error;
  const StartDeclaration* a = declarations.declarationFor("test.n/a");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->switchesUser);
  // Without a group line the flag stays false although gid is filled in below; code that reads gid
  // cannot take setsGroups as the sign that it is set.
  EXPECT_FALSE(a->setsGroups);
  EXPECT_EQ(a->uid, 0u);
  EXPECT_EQ(a->gid, root->pw_gid);  // the user's primary group
  EXPECT_TRUE(a->supplementaryGroups.empty());
  const StartDeclaration* b = declarations.declarationFor("test.n/b");
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->switchesUser);
  EXPECT_TRUE(b->setsGroups);
  // Uid 4141 needs no entry in the user database here because the group line supplies the gid. The
  // same number without a group line is refused in the case "numeric_user_not_in_database".
  EXPECT_EQ(b->uid, 4141u);
  EXPECT_EQ(b->gid, 4242u);
  // The first word of the group line is the gid and the rest are supplementary, in the order
  // written: "4242 root 4343" gives gid 4242 and then 0 and 4343, with root resolved by name.
  EXPECT_EQ(b->supplementaryGroups, (std::vector<gid_t>{0, 4343}));
  const StartDeclaration* c = declarations.declarationFor("test.n/c");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->switchesUser);
  EXPECT_FALSE(c->setsGroups);
}

// The declaration the package installs reads as the reference service's.
TEST(DeclarationParseTest, ReadsTheInstalledDeclaration) {
  // SOURCE_DIR is a macro that must expand to a string literal, since it is joined with the path
  // by literal concatenation.
  std::ifstream in(SOURCE_DIR "/packaging/init/securecamera-service.rc.in");
  std::stringstream text;
  text << in.rdbuf();
  std::string script = text.str();
  // Also catches a template that could not be opened, because the text is then empty. It must stop
  // the test: replace with a position of npos would throw std::out_of_range.
  ASSERT_NE(script.find("@BINDIR@"), std::string::npos);
  // The 8 is the length of "@BINDIR@". Only the first occurrence is replaced, so a second
  // placeholder in the template would reach the parser as it stands.
  script.replace(script.find("@BINDIR@"), 8, "/usr/bin");
  StartDeclarations declarations;
  std::string error;
  ASSERT_TRUE(declarations.parse(script, "securecamera-service.rc", &error)) << error;
  const StartDeclaration* block =
      declarations.declarationFor("vendor.zorva.hardware.securecamera.ISecureCamera/default");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->argv, (std::vector<std::string>{"/usr/bin/securecamera-service", "--lazy"}));
  EXPECT_TRUE(block->switchesUser);
  EXPECT_EQ(block->uid, 0u);
}

// One refused script, with the line the message must name and a fragment of the reason.
struct BadText {
  const char* name;
  std::string text;
  size_t line;        // of the error
  const char* error;  // part of the message, after "test.rc:<line>: "
};

void PrintTo(const BadText& c, std::ostream* os) {
  *os << c.name;
}

class DeclarationRefusalTest : public testing::TestWithParam<BadText> {};

TEST_P(DeclarationRefusalTest, NamesFileLineAndReason) {
  StartDeclarations declarations;
  std::string error;
  // Does not stop the test when it fails, so the checks of the message below still run and show
  // what was reported.
  EXPECT_FALSE(declarations.parse(GetParam().text, "test.rc", &error));
  std::string where = "test.rc:" + std::to_string(GetParam().line) + ": ";
  EXPECT_EQ(error.rfind(where, 0), 0u) << error;
  // The fragment may stand anywhere in the message, so the table can quote just the part that
  // tells one refusal from another.
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

const std::string kBlock = "service a /bin/a\n  interface aidl test.n/a\n";  // lines 1 and 2

// Builds a line of exactly count words for counts of 3 or more: "service", "w" and "/bin/w" are
// the first three, and the loop adds the others. For 65 it adds 62 times " x".
std::string manyWords(size_t count) {
  std::string line = "service w /bin/w";
  for (size_t i = 3; i < count; ++i) line += " x";
  return line + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeclarationRefusalTest,
    testing::Values(
        BadText{"option_outside_a_block", "  interface aidl test.n/a\n", 1,
                "\"interface\" outside a service block"},
        BadText{"option_after_import", "import /x.rc\n  user root\n", 2, "outside a service"},
        BadText{"unknown_option", kBlock + "  frobnicate 3\n", 3,
                "unknown option \"frobnicate\" in service a"},
        BadText{"service_without_program", "service a\n", 1, "needs a name and a program"},
        BadText{"relative_program", "service a bin/a\n", 1, "\"bin/a\" is not an absolute path"},
        BadText{"bad_block_name", "service a/b /bin/a\n", 1, "is no service block name"},
        BadText{"same_block_twice", kBlock + "service a /bin/b\n", 3,
                "service a is declared already, at test.rc:1"},
        BadText{"same_name_served_twice", kBlock + "service b /bin/b\n  interface aidl test.n/a\n",
                4, "test.n/a is served already by service a, at test.rc:1"},
        BadText{"bad_service_name", kBlock + "  interface aidl bad$name\n", 3,
                "\"bad$name\" is no service name"},
        BadText{"interface_without_name", kBlock + "  interface aidl\n", 3,
                "interface needs a kind and a name"},
        BadText{"unknown_user", kBlock + "  user no-such-user-here\n", 3,
                "unknown user \"no-such-user-here\""},
        BadText{"unknown_group", kBlock + "  group root no-such-group-here\n", 3,
                "unknown group \"no-such-group-here\""},
        BadText{"user_twice", kBlock + "  user root\n  user root\n", 4, "a second user line"},
        BadText{"group_twice", kBlock + "  group root\n  group root\n", 4, "a second group line"},
        BadText{"user_without_arguments", kBlock + "  user\n", 3, "user needs one user"},
        BadText{"group_without_arguments", kBlock + "  group\n", 3, "group needs at least one"},
        BadText{"numeric_user_not_in_database", kBlock + "  user 4141\n", 3,
                "uid 4141 is not in the user database: a group line must name its group"},
        BadText{"setenv_one_argument", kBlock + "  setenv X\n", 3, "setenv needs a name and a"},
        BadText{"setenv_bad_name", kBlock + "  setenv 1X y\n", 3, "\"1X\" is no variable name"},
        BadText{"setenv_device", kBlock + "  setenv BINDER_DEVICE /dev/x\n", 3,
                "BINDER_DEVICE is the device of this service manager"},
        BadText{"setenv_twice", kBlock + "  setenv X 1\n  setenv X 2\n", 4, "X is set twice"},
        BadText{"quote_without_end", kBlock + "service b /bin/b \"open\n", 3,
                "a quote that does not end on its line"},
        BadText{"quote_without_end_at_end_of_file", kBlock + "service b /bin/b \"open", 3,
                "a quote that does not end"},
        BadText{"backslash_at_end_of_file", kBlock + "service b /bin/b \\", 3,
                "a backslash at the end of the file"},
        BadText{"carriage_return", kBlock + "service b /bin/b\r\n", 3, "carriage return"},
        BadText{"nul_byte", kBlock + std::string("service b /bin/\0b\n", 18), 3, "NUL"},
        BadText{"line_too_long", kBlock + "service b /bin/b #" + std::string(4100, 'x') + "\n", 3,
                "line longer than 4096 bytes"},
        BadText{"continued_line_too_long",
                kBlock + "service b /bin/b \\\n" + std::string(4090, 'x') + "\n", 3,
                "line longer than 4096 bytes"},
        BadText{"too_many_words", kBlock + manyWords(65), 3, "more than 64 words"}),
    [](const testing::TestParamInfo<BadText>& c) { return std::string(c.param.name); });

// The accepting side of the limit: 64 words pass here, and 65 are refused in the table above. It
// also shows that a block without an interface line is valid.
TEST(DeclarationRefusalTest, AcceptsTheMostWordsOnALine) {
  StartDeclarations declarations;
  std::string error;
  EXPECT_TRUE(declarations.parse(manyWords(64), "test.rc", &error)) << error;
}

TEST(DeclarationRefusalTest, RefusesMoreBlocksThanTheLimit) {
  std::string text;
  for (size_t i = 0; i <= kMaxServiceBlocks; ++i) {
    text += "service s" + std::to_string(i) + " /bin/s\n";
  }
  StartDeclarations declarations;
  std::string error;
  EXPECT_FALSE(declarations.parse(text, "many.rc", &error));
  // The limit is spelled out in this text, so a change of kMaxServiceBlocks needs a change here as
  // well.
  EXPECT_EQ(error, "many.rc:257: more than 256 service blocks");
}

// Files in folders: masking, the limits of a file and of a folder, and who may have written them.
class DeclarationFilesTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on folders that
  // were not made. The umask can only clear bits of 0755, so neither folder starts out writable by
  // group or others.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    etc_ = dir_.path() + "/etc";
    shipped_ = dir_.path() + "/shipped";
    ASSERT_EQ(mkdir(etc_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shipped_.c_str(), 0755), 0);
  }

  // The temporary stream is closed at the end of its statement, so the text is on file before
  // chmod. The explicit chmod gives exactly the wanted mode; a mode given at creation would be cut
  // by the umask, and the 0664 case could lose its group write bit.
  static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // Turns success into an empty string and a refusal into its message, so a test can compare
  // either with one check. The order of the folders matters: etc_ comes first and therefore masks
  // shipped_.
  std::string load(StartDeclarations* declarations) {
    std::string error;
    return declarations->load({etc_, shipped_}, &error) ? "" : error;
  }

  // GoogleTest makes a new fixture object for each test, so no test sees files that another one
  // wrote.
  binder_test::TempDir dir_{"start-declarations"};
  std::string etc_;
  std::string shipped_;
};

TEST_F(DeclarationFilesTest, AFileInTheFirstFolderMasksTheSameNameInTheNext) {
  write(shipped_ + "/camera.rc", "service cam /bin/shipped\n  interface aidl test.n/cam\n");
  write(shipped_ + "/other.rc", "service other /bin/other\n  interface aidl test.n/other\n");
  // This text would be refused as a script, so the load below can succeed only if files without
  // the .rc ending are left out.
  write(shipped_ + "/ignored.txt", "not a script\n");
  write(etc_ + "/camera.rc", "service cam /bin/local\n  interface aidl test.n/cam\n");
  StartDeclarations declarations;
  ASSERT_EQ(load(&declarations), "");
  // Two blocks, not three: the shipped camera.rc must not count at all. If both were read, the
  // second "cam" block would be refused as declared already.
  ASSERT_EQ(declarations.all().size(), 2u);
  ASSERT_NE(declarations.declarationFor("test.n/cam"), nullptr);
  EXPECT_EQ(declarations.declarationFor("test.n/cam")->argv[0], "/bin/local");
  EXPECT_EQ(declarations.declarationFor("test.n/cam")->origin, etc_ + "/camera.rc:1");
  EXPECT_NE(declarations.declarationFor("test.n/other"), nullptr);
  EXPECT_EQ(declarations.declarationFor("test.n/none"), nullptr);
}

TEST_F(DeclarationFilesTest, ANameServedInTwoFilesNamesBoth) {
  write(etc_ + "/a.rc", "service a /bin/a\n  interface aidl test.n/x\n");
  write(shipped_ + "/b.rc", "service b /bin/b\n\n  interface aidl test.n/x\n");
  StartDeclarations declarations;
  EXPECT_EQ(load(&declarations),
            shipped_ + "/b.rc:3: test.n/x is served already by service a, at " + etc_ + "/a.rc:1");
}

// One folder is absent and the other is empty; both count as having no declarations and neither is
// an error. It calls load directly because the helper's folder list is fixed.
TEST_F(DeclarationFilesTest, MissingFoldersAreSkipped) {
  StartDeclarations declarations;
  std::string error;
  EXPECT_TRUE(declarations.load({dir_.path() + "/none", shipped_}, &error)) << error;
  EXPECT_TRUE(declarations.all().empty());
}

// One way in which a file or its folder fails the ownership and mode checks. The error text is
// what follows the path of the refused item.
struct Untrusted {
  const char* name;
  bool folder;  // the folder, else the file
  mode_t mode;
  uid_t owner;  // 0: this test's user
  const char* error;
};

void PrintTo(const Untrusted& c, std::ostream* os) {
  *os << c.name;
}

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class UntrustedDeclarationTest : public DeclarationFilesTest,
                                 public testing::WithParamInterface<Untrusted> {};

TEST_P(UntrustedDeclarationTest, IsRefused) {
  const Untrusted& c = GetParam();
  // Only the cases with a foreign owner are skipped without root; the mode cases run as any user.
  if (c.owner != 0 && geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  std::string file = etc_ + "/a.rc";
  // In a folder case the file keeps the harmless mode 0644, so only the folder can be the reason
  // for the refusal.
  write(file, "service a /bin/a\n  interface aidl test.n/a\n", c.folder ? 0644 : c.mode);
  std::string target = c.folder ? etc_ : file;
  if (c.folder) {
    ASSERT_EQ(chmod(etc_.c_str(), c.mode), 0);
  }
  if (c.owner != 0) {
    // A group of -1 tells chown to leave the group as it is, so only the owner changes.
    ASSERT_EQ(chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
  }
  StartDeclarations declarations;
  EXPECT_EQ(load(&declarations), target + c.error);
}

// Each case breaks one rule only: the foreign-owner cases use modes 0644 and 0755, which the mode
// check accepts, and the mode cases keep this process's user as owner.
INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedDeclarationTest,
    testing::Values(
        Untrusted{"file_group_writable", false, 0664, 0, " is writable by group or others"},
        Untrusted{"file_others_writable", false, 0646, 0, " is writable by group or others"},
        Untrusted{"folder_group_writable", true, 0775, 0, " is writable by group or others"},
        Untrusted{"file_of_another_user", false, 0644, 65534,
                  " belongs to uid 65534, neither root nor this process's user"},
        Untrusted{"folder_of_another_user", true, 0755, 65534,
                  " belongs to uid 65534, neither root nor this process's user"}),
    [](const testing::TestParamInfo<Untrusted>& c) { return std::string(c.param.name); });

TEST_F(DeclarationFilesTest, RefusesAFileLargerThanTheLimit) {
  std::string text = "service a /bin/a\n";
  while (text.size() <= kMaxDeclarationFileBytes) text += "# padding\n";
  write(etc_ + "/big.rc", text);
  StartDeclarations declarations;
  EXPECT_EQ(load(&declarations), etc_ + "/big.rc is larger than 65536 bytes");
}

TEST_F(DeclarationFilesTest, RefusesMoreFilesThanTheLimit) {
  // Makes 65 files, f0.rc to f64.rc. They are empty and thus declare nothing, so it is the number
  // of files that counts, not what they hold.
  for (size_t i = 0; i <= kMaxDeclarationFiles; ++i) {
    write(etc_ + "/f" + std::to_string(i) + ".rc", "");
  }
  StartDeclarations declarations;
  EXPECT_EQ(load(&declarations), "more than 64 init files");
}

TEST_F(DeclarationFilesTest, RefusesASymbolicLinkInsteadOfAFile) {
  // The target is a valid script with an accepted mode, so the refusal can come only from the link
  // itself.
  write(shipped_ + "/real.rc", "service a /bin/a\n");
  ASSERT_EQ(symlink((shipped_ + "/real.rc").c_str(), (etc_ + "/link.rc").c_str()), 0);
  StartDeclarations declarations;
  // Looks for a part of the message, so whatever follows the path is left open.
  EXPECT_NE(load(&declarations).find("cannot open " + etc_ + "/link.rc"), std::string::npos);
}

TEST(InitDirectoriesTest, TheVariableNamesTheOnlyFolderWhenSet) {
  const char* saved = std::getenv("BINDER_INIT_DIR");
  // The value is copied because setenv below may invalidate the string that getenv returned;
  // afterwards the old pointer is used only for its null test.
  std::string restore = saved != nullptr ? saved : "";
  setenv("BINDER_INIT_DIR", "/tmp/declared", 1);
  EXPECT_EQ(initDirectories(), std::vector<std::string>{"/tmp/declared"});
  // A variable that is set but empty counts as not set, so the two installed folders come back
  // instead of one folder with no name.
  setenv("BINDER_INIT_DIR", "", 1);
  std::vector<std::string> installed = initDirectories();
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0], "/etc/binder/init.d");
  EXPECT_NE(installed[1].find("/binder/init.d"), std::string::npos);
  // Unset and empty are kept apart when the environment is put back, since later tests in this
  // process share it.
  if (saved != nullptr) {
    setenv("BINDER_INIT_DIR", restore.c_str(), 1);
  } else {
    unsetenv("BINDER_INIT_DIR");
  }
}

// The stamp changes when a file is added, written or removed, and not otherwise.
TEST_F(DeclarationFilesTest, TheStampFollowsTheFiles) {
  DeclarationStamp empty = stampOf({etc_, shipped_});
  // Two stamps with no change between them must be equal; otherwise a comparison of stamps would
  // report a change each time.
  EXPECT_EQ(stampOf({etc_, shipped_}), empty);
  write(etc_ + "/a.rc", "service a /bin/a\n");
  DeclarationStamp one = stampOf({etc_, shipped_});
  EXPECT_NE(one, empty);
  EXPECT_EQ(stampOf({etc_, shipped_}), one);
  // Appending changes the file but not the folder's list of entries, so a stamp taken from the
  // folder alone would miss it.
  std::ofstream(etc_ + "/a.rc", std::ios::app) << "  class hal\n";
  DeclarationStamp written = stampOf({etc_, shipped_});
  EXPECT_NE(written, one);
  ASSERT_EQ(unlink((etc_ + "/a.rc").c_str()), 0);
  // Compared with the last stamp and not with the first: after the removal the stamp must differ
  // from the one before it, but it need not return to its earlier value.
  EXPECT_NE(stampOf({etc_, shipped_}), written);
}

}  // namespace
}  // namespace binder_servicemanager
