// The access policy for service names: which users or groups may register a name, and which may
// find it and call it. Read from installed policy files, in the spirit of a device's service
// contexts; the socket transport and binder-servicemanager decide by the same files.
//
// A policy file (name ending in ".policy") holds one rule a line; '#' starts a comment:
//
//   <name or pattern>  <who may register>  <who may find and call>
//   vendor.zorva.hardware.securecamera.ISecureCamera/*   root   *
//
// A name is 1 to 127 bytes of [A-Za-z0-9._/-]; a pattern is such a name ending in '*', which
// matches every name that starts with what comes before it ("*" alone matches every name). Who:
// "*" (everybody, alone), or a comma-separated list of users (a name from the user database or
// a number) and groups ("@name" or "@number"; a user is in a group when the user database says
// so). An exact name wins over patterns, a longer pattern over a shorter one; the same name or
// pattern twice is an error. Root may always find and call; registering follows the rule for
// root too. A name no rule matches keeps the transport's own rule.
//
// The files are outside input: every size is bounded (kMaxFileBytes, kMaxLineBytes, kMaxRules,
// kMaxFiles, kMaxPrincipals), parsing is strict, and an error names the file, the line and what
// is wrong. A file or directory that another user than root (or this process's own) owns or may
// change is refused: the policy is only as good as the files it comes from.
//
// Threads: a loaded ServicePolicy is immutable; any thread may ask it at once.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace binder_policy {

constexpr size_t kMaxFileBytes = 65536;
constexpr size_t kMaxLineBytes = 1024;
constexpr size_t kMaxRules = 1024;
constexpr size_t kMaxFiles = 64;
constexpr size_t kMaxPrincipals = 64;

// Users and groups a rule names.
struct Principals {
  bool everybody = false;
  std::vector<uid_t> uids;
  std::vector<gid_t> gids;

  // True if `uid` is named, or is in a named group (asked of the user database).
  bool contains(uid_t uid) const;
  // "uid 0, group 44", or "everybody".
  std::string describe() const;
};

struct Rule {
  std::string pattern;  // an exact name, or a prefix followed by '*'
  Principals registrants;
  Principals callers;
  std::string origin;  // "<file>:<line>"
};

enum class Decision {
  kAllowed,
  kRefused,
  kNoRule,  // no rule matches the name: the transport's own rule holds
};

class ServicePolicy {
 public:
  // Adds the rules of one file's text. False with "<origin>:<line>: <what>" in `error`; the
  // policy is then unusable.
  bool parse(const std::string& text, const std::string& origin, std::string* error);

  // Reads every *.policy file of `directories`, in name order; a file of an earlier directory
  // masks a file of the same name in a later one. A directory that does not exist is skipped.
  // False with the reason in `error`.
  bool load(const std::vector<std::string>& directories, std::string* error);

  // The rule for `name`, or null.
  const Rule* ruleFor(const std::string& name) const;

  // May `uid` register `name`? With a rule, `why` says which rule decided.
  Decision mayRegister(const std::string& name, uid_t uid, std::string* why) const;
  // May `uid` find `name` and call it? Root always may.
  Decision mayFind(const std::string& name, uid_t uid, std::string* why) const;

  bool empty() const { return rules_.empty(); }

 private:
  std::vector<Rule> rules_;
};

// Where policy files are read from: $BINDER_POLICY_DIR if set and not empty (alone: for
// development and tests), else /etc/binder/policy.d (the administrator's) and then the policy
// folder of this installation (<datadir>/binder/policy.d, the shipped files).
std::vector<std::string> policyDirectories();

// True for a name a rule may name: 1 to 127 bytes of [A-Za-z0-9._/-], not "." or "..".
bool validServiceName(const std::string& name);

}  // namespace binder_policy
