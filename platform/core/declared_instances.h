// Instances declared in VINTF manifest fragments: what AServiceManager_isDeclared and
// AServiceManager_forEachDeclaredInstance know before any service runs.
//
// The fragments are the *.xml files of one directory: BINDER_VINTF_DIR if set (tests), else the
// installed manifest directory (<sysconfdir>/vintf/manifest). Each AIDL <hal> names its package
// (<name>) and its instances, as <fqname>Interface/instance</fqname> or as
// <interface><name>Interface</name><instance>instance</instance>...</interface>; the declared
// service name is "<package>.<Interface>/<instance>". Other formats (HIDL) and anything the reader
// cannot make sense of are skipped; a fragment larger than kMaxFragmentBytes is skipped whole.
// The directory is read at each question, so a fragment installed later counts.
//
// Threads: any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace binder_host {

constexpr size_t kMaxFragmentBytes = 1 << 20;

struct DeclaredInstance {
  std::string interface;  // "vendor.zorva.hardware.securecamera.ISecureCamera"
  std::string instance;   // "default"
};

// The instances one fragment's text declares, in the order it names them.
std::vector<DeclaredInstance> parseManifestFragment(const std::string& xml);

// Every instance the manifest directory declares now.
std::vector<DeclaredInstance> declaredInstances();

}  // namespace binder_host
