// Looking users and groups up in the user database.
#include "user_database.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace binder_users {

bool parseId(const std::string& text, unsigned long* id) {
  // Allowing digits only shuts out the signs and leading blanks that strtoul would accept. Leading
  // zeros pass and the base is 10, so "010" is 10.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  *id = std::strtoul(text.c_str(), nullptr, 10);
  // 4294967294 is the highest id accepted. `*id` has been written even when this returns false.
  return *id < 0xffffffffUL;  // (uid_t)-1 means "no user"
}

bool lookUpUser(const std::string& name, uid_t* uid, gid_t* primaryGroup) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // An unknown name can come back as 0 with a null result, so both are tested.
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  *uid = found->pw_uid;
  if (primaryGroup != nullptr) *primaryGroup = found->pw_gid;
  return true;
}

bool primaryGroupOf(uid_t uid, gid_t* gid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  *gid = found->pw_gid;
  return true;
}

bool lookUpGroup(const std::string& name, gid_t* gid) {
  // Larger than the buffer for users because a group's entry carries the names of its members.
  std::vector<char> buffer(65536);
  group entry;
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  *gid = found->gr_gid;
  return true;
}

}  // namespace binder_users
