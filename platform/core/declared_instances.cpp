// Reading VINTF manifest fragments: only the few elements that name AIDL instances. The text is
// a file of the installation, not a peer's, but it is still read with every bound checked.
#include "declared_instances.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace binder_host {
namespace {

// The text between <tag ...> and </tag> from `*from` on, moving `*from` past it; false when there
// is no further whole element.
bool nextElement(const std::string& xml, const std::string& tag, size_t* from, std::string* body,
                 std::string* attributes) {
  const std::string open = "<" + tag;
  const std::string close = "</" + tag + ">";
  size_t at = *from;
  for (;;) {
    at = xml.find(open, at);
    if (at == std::string::npos) return false;
    const size_t after = at + open.size();
    // "<name" must not match "<names": the tag ends at '>', '/' or a space.
    if (after < xml.size() && (xml[after] == '>' || xml[after] == ' ' || xml[after] == '\t' ||
                               xml[after] == '\n' || xml[after] == '\r')) {
      break;
    }
    at = after;
  }
  const size_t tagEnd = xml.find('>', at);
  if (tagEnd == std::string::npos) return false;
  const size_t end = xml.find(close, tagEnd + 1);
  if (end == std::string::npos) return false;
  if (attributes != nullptr) attributes->assign(xml, at + open.size(), tagEnd - at - open.size());
  body->assign(xml, tagEnd + 1, end - tagEnd - 1);
  *from = end + close.size();
  return true;
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// A name of the manifest as it may stand in a service name: no markup, no spaces, no '/'.
bool plainName(const std::string& name) {
  return !name.empty() && name.find_first_of("<>&\"' \t\r\n/") == std::string::npos;
}

// The value of the first <tag> in `body`, trimmed; empty if there is none.
std::string firstValue(const std::string& body, const std::string& tag) {
  size_t from = 0;
  std::string value;
  return nextElement(body, tag, &from, &value, nullptr) ? trimmed(value) : std::string();
}

bool isAidl(const std::string& attributes) {
  return attributes.find("format=\"aidl\"") != std::string::npos ||
         attributes.find("format='aidl'") != std::string::npos;
}

void addInstance(const std::string& package, const std::string& interface,
                 const std::string& instance, std::vector<DeclaredInstance>* out) {
  if (!plainName(package) || !plainName(interface) || !plainName(instance)) return;
  out->push_back(DeclaredInstance{package + "." + interface, instance});
}

// Reads a whole fragment, or nothing if it cannot or is too large.
bool readFragment(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<size_t>(info.st_size) <= kMaxFragmentBytes;
  if (ok) {
    try {
      text->assign(static_cast<size_t>(info.st_size), '\0');
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  size_t done = 0;
  while (ok && done < text->size()) {
    ssize_t n = read(fd, &(*text)[done], text->size() - done);
    if (n <= 0) {
      ok = n == 0;  // a file that shrank meanwhile: what was there
      text->resize(done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

std::string manifestDirectory() {
  const char* dir = std::getenv("BINDER_VINTF_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return BINDER_VINTF_MANIFEST_DIR;
}

}  // namespace

std::vector<DeclaredInstance> parseManifestFragment(const std::string& xml) {
  std::vector<DeclaredInstance> out;
  size_t from = 0;
  std::string hal;
  std::string attributes;
  while (nextElement(xml, "hal", &from, &hal, &attributes)) {
    if (!isAidl(attributes)) continue;
    const std::string package = firstValue(hal, "name");
    size_t at = 0;
    std::string fqname;
    while (nextElement(hal, "fqname", &at, &fqname, nullptr)) {
      const std::string value = trimmed(fqname);
      const size_t slash = value.find('/');
      if (slash == std::string::npos) continue;
      addInstance(package, value.substr(0, slash), value.substr(slash + 1), &out);
    }
    at = 0;
    std::string interface;
    while (nextElement(hal, "interface", &at, &interface, nullptr)) {
      const std::string name = firstValue(interface, "name");
      size_t i = 0;
      std::string instance;
      while (nextElement(interface, "instance", &i, &instance, nullptr)) {
        addInstance(package, name, trimmed(instance), &out);
      }
    }
  }
  return out;
}

std::vector<DeclaredInstance> declaredInstances() {
  std::vector<DeclaredInstance> all;
  const std::string dir = manifestDirectory();
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return all;
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) names.push_back(name);
  }
  closedir(listing);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string text;
    if (!readFragment(dir + "/" + name, &text)) continue;
    std::vector<DeclaredInstance> found = parseManifestFragment(text);
    all.insert(all.end(), found.begin(), found.end());
  }
  return all;
}

}  // namespace binder_host
