// Declarations from VINTF manifest fragments: the forms a fragment names AIDL instances in, what
// the reader skips, and the two NDK functions over a manifest directory of the test's own
// (BINDER_VINTF_DIR).
#include <android/binder_manager.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/declared_instances.h"
#include "temp_dir.h"

namespace {

using binder_host::DeclaredInstance;
using binder_host::parseManifestFragment;

// Joins each result into one string, such as a.b.IFoo/one from interface a.b.IFoo and instance
// one. Order and duplicates are kept, so the comparisons notice both.
std::vector<std::string> names(const std::vector<DeclaredInstance>& found) {
  std::vector<std::string> out;
  for (const DeclaredInstance& d : found) out.push_back(d.interface + "/" + d.instance);
  return out;
}

TEST(DeclaredInstances, FragmentsNameAidlInstancesByFqnameOrInterfaceAndNothingElseCounts) {
  struct Case {
    const char* what;
    std::string xml;
    // Full names in document order. An empty list means that the text yields no instance, without
    // the parser having to report an error.
    std::vector<std::string> expected;
  } cases[] = {
      {"the service's own fragment",
       "<manifest version=\"1.0\" type=\"device\">\n  <hal format=\"aidl\">\n"
       "    <name>vendor.zorva.hardware.securecamera</name>\n    <version>1</version>\n"
       "    <fqname>ISecureCamera/default</fqname>\n  </hal>\n</manifest>\n",
       {"vendor.zorva.hardware.securecamera.ISecureCamera/default"}},
      {"interface and instances",
       "<manifest><hal format='aidl'><name>a.b</name><interface><name>IFoo</name>"
       "<instance>one</instance><instance> two </instance></interface></hal></manifest>",
       {"a.b.IFoo/one", "a.b.IFoo/two"}},
      {"two hals",
       "<manifest><hal format=\"aidl\"><name>p</name><fqname>IA/x</fqname></hal>"
       "<hal format=\"aidl\"><name>q</name><fqname>IB/y</fqname><fqname>IB/z</fqname></hal>"
       "</manifest>",
       {"p.IA/x", "q.IB/y", "q.IB/z"}},
      {"a HIDL hal",
       "<manifest><hal format=\"hidl\"><name>p</name><fqname>@1.0::IA/x</fqname>"
       "</hal></manifest>",
       {}},
      {"an fqname without instance",
       "<hal format=\"aidl\"><name>p</name><fqname>IA</fqname></hal>",
       {}},
      {"markup in a name", "<hal format=\"aidl\"><name>p<x</name><fqname>IA/x</fqname></hal>", {}},
      {"unclosed", "<manifest><hal format=\"aidl\"><name>p</name><fqname>IA/x</fqname>", {}},
      {"empty", "", {}},
      {"not XML", std::string(100, '<'), {}},
  };
  // The rows also fix some details: spaces around an instance name are trimmed, the name inside an
  // interface element does not replace the package name of its hal, and a hal that is never closed
  // yields nothing even though its fqname is complete.
  for (const Case& c : cases) {
    EXPECT_EQ(names(parseManifestFragment(c.xml)), c.expected) << c.what;
  }
}

TEST(DeclaredInstances, AnInstanceDeclaredInTheManifestDirectoryIsKnownWhileNothingServesIt) {
  binder_test::TempDir dir("vintf");
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads the directory.
    std::ofstream(dir.path() + "/camera.xml")
        << "<manifest><hal format=\"aidl\"><name>vendor.test</name>"
           "<fqname>ICamera/default</fqname><fqname>ICamera/rear</fqname></hal></manifest>";
    // A second fragment declaring one of them again, and a file that is no fragment.
    std::ofstream(dir.path() + "/more.xml")
        << "<manifest><hal format=\"aidl\"><name>vendor.test</name>"
           "<fqname>ICamera/rear</fqname></hal></manifest>";
    // ICamera/txt is named in this file alone, so finding it declared below would mean that the
    // file had been read.
    std::ofstream(dir.path() + "/notes.txt")
        << "<hal format=\"aidl\"><name>vendor.test</name><fqname>ICamera/txt</fqname></hal>";
  }
  // The variable applies to the whole process and has to be set before the first query below.
  ASSERT_EQ(setenv("BINDER_VINTF_DIR", dir.path().c_str(), 1), 0);
  EXPECT_TRUE(AServiceManager_isDeclared("vendor.test.ICamera/default"));
  EXPECT_TRUE(AServiceManager_isDeclared("vendor.test.ICamera/rear"));
  EXPECT_FALSE(AServiceManager_isDeclared("vendor.test.ICamera/txt"));
  // Its interface is declared, but this instance is not: the whole name has to match.
  EXPECT_FALSE(AServiceManager_isDeclared("vendor.test.ICamera/front"));
  std::vector<std::string> instances;
  // The context pointer carries the vector into a lambda without captures, and push_back copies
  // the name into a string of its own.
  AServiceManager_forEachDeclaredInstance(
      "vendor.test.ICamera", &instances, [](const char* instance, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(instance);
      });
  // The name rear stands in both fragments but is reported once.
  EXPECT_EQ(instances, (std::vector<std::string>{"default", "rear"}));
  // Without this the names from the first query would still be there and the check for an empty
  // result would fail.
  instances.clear();
  AServiceManager_forEachDeclaredInstance(
      "vendor.test.IOther", &instances, [](const char* instance, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(instance);
      });
  EXPECT_TRUE(instances.empty());
  // Keeps the directory from affecting later tests in the process. The checks since setenv do not
  // return on failure, so this line is reached even when one of them fails.
  unsetenv("BINDER_VINTF_DIR");
}

}  // namespace
