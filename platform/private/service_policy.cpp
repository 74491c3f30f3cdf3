// Parsing policy files and deciding by their rules.
#include "service_policy.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "trusted_files.h"
#include "user_database.h"

#ifndef BINDER_POLICY_DATADIR
// Used only when the build defines no value of its own; a replacement has to be a string literal
// too, because policyDirectories puts it into a list of strings.
#define BINDER_POLICY_DATADIR "/usr/share/binder/policy.d"
#endif

namespace binder_policy {
namespace {

using binder_users::lookUpGroup;
using binder_users::lookUpUser;
using binder_users::parseId;

// Counts bytes without a pattern's closing '*', so a pattern may be 128 bytes long in all.
constexpr size_t kMaxNameBytes = 127;
constexpr size_t kMaxGroupsOfUser = 256;

bool nameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '/';
}

bool validPattern(const std::string& pattern) {
  if (pattern == "*") return true;
  if (!pattern.empty() && pattern.back() == '*') {
    std::string prefix = pattern.substr(0, pattern.size() - 1);
    return !prefix.empty() && prefix.size() <= kMaxNameBytes &&
           std::all_of(prefix.begin(), prefix.end(), nameByte);
  }
  return validServiceName(pattern);
}

bool matches(const std::string& pattern, const std::string& name) {
  if (!pattern.empty() && pattern.back() == '*') {
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == name;
}

// One field of a rule: "*", or users and groups separated by commas.
bool parsePrincipals(const std::string& field, Principals* out, std::string* error) {
  if (field == "*") {
    out->everybody = true;
    return true;
  }
  size_t start = 0;
  size_t count = 0;
  // The comparison is <= so that a trailing comma still yields an item: for "root," the second
  // pass starts at 5, the size of the field, finds an empty item and reports it. The break at the
  // end of the loop ends a well-formed list.
  while (start <= field.size()) {
    size_t end = field.find(',', start);
    if (end == std::string::npos) end = field.size();
    std::string item = field.substr(start, end - start);
    start = end + 1;
    if (++count > kMaxPrincipals) {
      *error = "more than " + std::to_string(kMaxPrincipals) + " users and groups in one field";
      return false;
    }
    if (item.empty()) {
      *error = "an empty user or group in \"" + field + "\"";
      return false;
    }
    if (item == "*") {
      *error = "\"*\" (everybody) cannot be listed with others";
      return false;
    }
    unsigned long id = 0;
    if (item[0] == '@') {
      std::string name = item.substr(1);
      gid_t gid = 0;
      // A number is taken as it is, without asking the database, so a rule can name an id that has
      // no entry there. Text that parseId refuses is looked up as a name, and an unknown name
      // makes the whole file fail.
      if (parseId(name, &id)) {
        gid = static_cast<gid_t>(id);
      } else if (name.empty() || !lookUpGroup(name, &gid)) {
        *error = "unknown group \"" + name + "\"";
        return false;
      }
      out->gids.push_back(gid);
    } else {
      uid_t uid = 0;
      if (parseId(item, &id)) {
        uid = static_cast<uid_t>(id);
      } else if (!lookUpUser(item, &uid)) {
        *error = "unknown user \"" + item + "\"";
        return false;
      }
      out->uids.push_back(uid);
    }
    if (end == field.size()) break;
  }
  return true;
}

// Splits on spaces and tabs.
std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Trailing blanks leave i equal to start at the end of the line, and the check below then adds
    // no empty field.
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

bool validServiceName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), nameByte);
}

bool Principals::contains(uid_t uid) const {
  if (everybody) return true;
  // Ids named directly are compared first, so they match even when the user database has no entry
  // for them; the database is asked only if the rule names groups.
  if (std::find(uids.begin(), uids.end(), uid) != uids.end()) return true;
  if (gids.empty()) return false;
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return false;  // a user the database does not know is in no group
  }
  std::vector<gid_t> groups(kMaxGroupsOfUser);
  int count = static_cast<int>(groups.size());
  // The primary group is passed in because getgrouplist adds it to the result. When the array is
  // too small, the call may set count to the number needed, so count has to go back to the array's
  // size or the loop below would read past its end.
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    count = static_cast<int>(groups.size());  // more than that: the first ones only
  }
  for (int i = 0; i < count; ++i) {
    if (std::find(gids.begin(), gids.end(), groups[static_cast<size_t>(i)]) != gids.end()) {
      return true;
    }
  }
  return false;
}

std::string Principals::describe() const {
  if (everybody) return "everybody";
  std::string text;
  for (uid_t uid : uids) text += (text.empty() ? "uid " : ", uid ") + std::to_string(uid);
  for (gid_t gid : gids) text += (text.empty() ? "group " : ", group ") + std::to_string(gid);
  return text.empty() ? "nobody" : text;
}

// Appends to the rules already held, which lets load call it once per file and still find a
// duplicate across files. On failure the rules of earlier lines stay in rules_, so the object must
// not be used for decisions.
bool ServicePolicy::parse(const std::string& text, const std::string& origin, std::string* error) {
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    ++lineNumber;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::string where = origin + ":" + std::to_string(lineNumber) + ": ";
    // Length and forbidden bytes are checked before the comment is cut off, so they apply to the
    // text after '#' as well.
    if (line.size() > kMaxLineBytes) {
      *error = where + "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
      return false;
    }
    if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos) {
      *error = where + "a NUL or carriage return byte";
      return false;
    }
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> fields = fieldsOf(line);
    if (fields.empty()) continue;
    if (fields.size() != 3) {
      *error = where + "expected <name or pattern> <who may register> <who may find>, got " +
               std::to_string(fields.size()) + " fields";
      return false;
    }
    Rule rule;
    rule.pattern = fields[0];
    rule.origin = origin + ":" + std::to_string(lineNumber);
    if (!validPattern(rule.pattern)) {
      *error = where + "\"" + rule.pattern +
               "\" is no service name (1 to 127 of A-Z a-z 0-9 . _ / -, optionally ending in *)";
      return false;
    }
    // Patterns are compared as text, so "a.*" and "a.b*" may stand side by side. Refusing equal
    // ones means that two different patterns matching the same name always differ in length, and
    // ruleFor never has to break a tie.
    for (const Rule& known : rules_) {
      if (known.pattern == rule.pattern) {
        *error = where + "\"" + rule.pattern + "\" has a rule already, at " + known.origin;
        return false;
      }
    }
    std::string problem;
    if (!parsePrincipals(fields[1], &rule.registrants, &problem) ||
        !parsePrincipals(fields[2], &rule.callers, &problem)) {
      *error = where + problem;
      return false;
    }
    if (rules_.size() >= kMaxRules) {
      *error = where + "more than " + std::to_string(kMaxRules) + " rules";
      return false;
    }
    rules_.push_back(std::move(rule));
  }
  return true;
}

// Stops at the first file that fails. If no directory exists or none holds a policy file, it
// succeeds with no rules added. Rules are read in order of file name across all directories, not
// directory by directory.
bool ServicePolicy::load(const std::vector<std::string>& directories, std::string* error) {
  std::map<std::string, std::string> files;  // file name -> path, first directory wins
  if (!binder_files::listTrustedFiles(directories, ".policy", kMaxFiles, "policy", &files, error)) {
    return false;
  }
  for (const auto& [name, path] : files) {
    std::string text;
    if (!binder_files::readTrustedFile(path, kMaxFileBytes, &text, error) ||
        !parse(text, path, error))
      return false;
  }
  return true;
}

const Rule* ServicePolicy::ruleFor(const std::string& name) const {
  const Rule* best = nullptr;
  for (const Rule& rule : rules_) {
    if (!matches(rule.pattern, name)) continue;
    // back() needs a non-empty pattern, which validPattern guarantees for every stored rule.
    bool exact = rule.pattern.back() != '*';
    if (exact) return &rule;
    if (best == nullptr || rule.pattern.size() > best->pattern.size()) best = &rule;
  }
  return best;
}

// Root gets no exception here, unlike in mayFind: a rule that lists only uid 1000 refuses uid 0.
// `why` is left untouched when no rule matches.
Decision ServicePolicy::mayRegister(const std::string& name, uid_t uid, std::string* why) const {
  const Rule* rule = ruleFor(name);
  if (rule == nullptr) return Decision::kNoRule;
  bool allowed = rule->registrants.contains(uid);
  *why = "uid " + std::to_string(uid) + (allowed ? " may" : " may not") + " register it (" +
         rule->origin + ": " + rule->registrants.describe() + ")";
  return allowed ? Decision::kAllowed : Decision::kRefused;
}

Decision ServicePolicy::mayFind(const std::string& name, uid_t uid, std::string* why) const {
  const Rule* rule = ruleFor(name);
  if (rule == nullptr) return Decision::kNoRule;
  // Uid 0 is let through before the list is consulted, so for root the reason can say "may" beside
  // a list that does not name it.
  bool allowed = uid == 0 || rule->callers.contains(uid);
  *why = "uid " + std::to_string(uid) + (allowed ? " may" : " may not") + " find it (" +
         rule->origin + ": " + rule->callers.describe() + ")";
  return allowed ? Decision::kAllowed : Decision::kRefused;
}

std::vector<std::string> policyDirectories() {
  const char* chosen = std::getenv("BINDER_POLICY_DIR");
  // An empty variable counts as unset. A chosen directory replaces both defaults; otherwise the
  // order matters, as listTrustedFiles lets a file in /etc mask one of the same name in the second
  // directory.
  if (chosen != nullptr && chosen[0] != '\0') return {chosen};
  return {"/etc/binder/policy.d", BINDER_POLICY_DATADIR};
}

}  // namespace binder_policy
