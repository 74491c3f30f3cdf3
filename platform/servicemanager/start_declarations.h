// How binder-servicemanager starts a service that a client waits for: declared as a device
// declares it, by a `service` block of an init script (*.rc) with an `interface aidl <name>` line
// for each name the service serves.
//
//   service securecamera /usr/bin/securecamera-service --lazy
//       interface aidl vendor.zorva.hardware.securecamera.ISecureCamera/default
//       user root
//       group root camera
//       setenv BINDER_LAZY_GRACE_MS 2000
//
// The subset of init's language read here:
// - `service <name> <path> [<arg>...]` starts a block; <name> is 1 to 127 of [A-Za-z0-9._-],
//   <path> is absolute. The options follow on lines of their own (indented by convention):
//   `interface aidl <service name>` (one or more), `user <name|uid>`, `group <name|gid>...` (the
//   first the primary group, the rest supplementary), `setenv <NAME> <value>`. init's other
//   options (`class`, `disabled`, `oneshot`, `seclabel`, `interface` of a HIDL kind, ...) are
//   accepted and mean nothing here; an option init does not have is an error.
// - `on ...` action blocks and `import` lines are skipped whole.
// - A line is split into tokens at spaces and tabs; `"..."` quotes (spaces and '#' inside stay),
//   a backslash escapes the next byte (`\n`, `\r`, `\t` give those control bytes) and at the end
//   of a line joins the next one. '#' at the start of a token begins a comment. No shell is ever
//   involved: the tokens after <name> are the program's argv as they are.
// - A user or group is a name the user database knows, or a number. A `user` without `group`
//   runs in the user's primary group and no supplementary ones; without `user`, the service runs
//   as binder-servicemanager's own user and groups.
//
// The files are outside input: sizes are bounded (the k* limits below), parsing is strict, and
// every error names "<file>:<line>" and what is wrong. A file or folder that another user than
// root (or this process's own) owns, or that group or others may write, is refused, as for the
// access policy. Two blocks of one name, or two that serve one name, are an error.
//
// Unlike the access policy, whose files stop binder-servicemanager's start when they cannot be
// used (a registry that enforced no rule would let anybody take any name), declarations that
// cannot be used only mean that nothing is started: the service manager says why on stderr and
// serves the registry as before, since a broken declaration must not take every service's
// registry down.
//
// Threads: a loaded StartDeclarations is immutable; any thread may read it at once.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace binder_servicemanager {

constexpr size_t kMaxDeclarationFileBytes = 65536;
constexpr size_t kMaxDeclarationLineBytes = 4096;  // a line with its continuations
constexpr size_t kMaxDeclarationFiles = 64;
constexpr size_t kMaxServiceBlocks = 256;  // over all files
constexpr size_t kMaxLineTokens = 64;      // a line's tokens, so also a program's arguments
constexpr size_t kMaxBlockOptions = 64;    // each of interface and setenv lines of a block

// One `service` block.
struct StartDeclaration {
  std::string service;             // the block's name
  std::string origin;              // "<file>:<line>" of its `service` line
  std::vector<std::string> argv;   // argv[0] is the absolute path that is executed
  std::vector<std::string> names;  // what its `interface aidl` lines say it serves
  bool switchesUser = false;       // a `user` line: then uid and gid hold
  bool setsGroups = false;         // a `group` line: then gid and supplementaryGroups hold
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
  std::vector<gid_t> supplementaryGroups;
  std::vector<std::pair<std::string, std::string>> environment;  // `setenv`, in order
};

class StartDeclarations {
 public:
  // Adds the blocks of one file's text. False with "<origin>:<line>: <what>" in `error`; the
  // declarations are then unusable.
  bool parse(const std::string& text, const std::string& origin, std::string* error);

  // Reads every *.rc file of `directories`, in name order; a file of an earlier directory masks
  // a file of the same name in a later one. A directory that does not exist is skipped. False
  // with the reason in `error`.
  bool load(const std::vector<std::string>& directories, std::string* error);

  // The block that serves `name`, or null.
  const StartDeclaration* declarationFor(const std::string& name) const;

  const std::vector<StartDeclaration>& all() const { return blocks_; }

 private:
  std::vector<StartDeclaration> blocks_;
  std::map<std::string, size_t> byName_;  // served name -> index into blocks_
};

// What the files of `directories` are now: each folder's and each *.rc file's inode, size and
// modification time (a folder or file that is not there, too). Two equal stamps mean nothing
// was added, removed, replaced or written since, so the declarations need not be read again.
struct DeclarationStamp {
  struct Entry {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    bool operator==(const Entry& other) const;
  };
  std::vector<Entry> entries;
  bool operator==(const DeclarationStamp& other) const { return entries == other.entries; }
  bool operator!=(const DeclarationStamp& other) const { return !(*this == other); }
};
DeclarationStamp stampOf(const std::vector<std::string>& directories);

// Where declarations are read from: $BINDER_INIT_DIR if set and not empty (alone: for
// development and tests), else /etc/binder/init.d (the administrator's) and then the init folder
// of this installation (<datadir>/binder/init.d, the shipped files).
std::vector<std::string> initDirectories();

}  // namespace binder_servicemanager
