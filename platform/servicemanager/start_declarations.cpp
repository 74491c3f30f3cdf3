// Reading the `service` blocks of init scripts.
#include "start_declarations.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "service_policy.h"
#include "trusted_files.h"
#include "user_database.h"

#ifndef BINDER_INIT_DATADIR
// Used only when the build does not define the macro itself. It is the last folder initDirectories
// returns, so a file of the same name in the earlier folder masks one found here.
#define BINDER_INIT_DATADIR "/usr/share/binder/init.d"
#endif

namespace binder_servicemanager {
namespace {

// The error text in startBlock spells this bound out as "1 to 127", so the two must change
// together.
constexpr size_t kMaxBlockNameBytes = 127;

// init's options that mean nothing to a service started here.
const std::set<std::string> kIgnoredOptions = {"capabilities",
                                               "class",
                                               "console",
                                               "critical",
                                               "disabled",
                                               "enter_namespace",
                                               "file",
                                               "gentle_kill",
                                               "ioprio",
                                               "keycodes",
                                               "memcg.limit_in_bytes",
                                               "memcg.limit_percent",
                                               "memcg.limit_property",
                                               "memcg.soft_limit_in_bytes",
                                               "memcg.swappiness",
                                               "namespace",
                                               "oneshot",
                                               "onrestart",
                                               "oom_score_adjust",
                                               "override",
                                               "priority",
                                               "reboot_on_failure",
                                               "restart_period",
                                               "rlimit",
                                               "seclabel",
                                               "shutdown",
                                               "sigstop",
                                               "socket",
                                               "stdio_to_kmsg",
                                               "task_profiles",
                                               "timeout_period",
                                               "updatable",
                                               "writepid"};

// Explicit ASCII ranges rather than isalnum, whose answer depends on the locale and which is
// undefined for negative char values.
bool blockNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The empty test is needed because all_of is true for an empty range.
bool validBlockName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxBlockNameBytes &&
         std::all_of(name.begin(), name.end(), blockNameByte);
}

// A name can hold no '=', so in a NAME=value string the first '=' is the end of the name.
bool validVariableName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The blocks of one file as its lines come.
class BlockReader {
 public:
  // Blocks go straight into the caller's containers, which may already hold those of earlier
  // files; that is how duplicates across files are found. A reader serves one file, so a block
  // never continues into the next one.
  BlockReader(std::vector<StartDeclaration>* blocks, std::map<std::string, size_t>* byName,
              const std::string& origin)
      : blocks_(blocks), byName_(byName), origin_(origin) {}

  // One logical line's tokens, which began on line `line`. False with `error` set.
  bool line(const std::vector<std::string>& tokens, size_t line, std::string* error) {
    // Blank lines and lines with only a comment arrive here without tokens and leave the section
    // as it is.
    if (tokens.empty()) return true;
    const std::string& word = tokens[0];
    if (word == "service" || word == "on" || word == "import") {
      // Each of these three words ends the block before it, so the checks that need the whole
      // block run now, while it is still the last in blocks_.
      if (!finishBlock(error)) return false;
      // For a service line this is set before the block exists. If startBlock then fails, kService
      // stands without a block of its own, so the reader must not be used after an error; parse
      // returns at once.
      section_ = word == "service" ? kService : word == "on" ? kAction : kNone;
      if (word == "service") return startBlock(tokens, line, error);
      return true;
    }
    // The words of an action are not looked at, but its lines have gone through the tokenizer, so
    // an open quote or too many words there still fails the file.
    if (section_ == kAction) return true;
    if (section_ == kNone) {
      *error = where(line) + "\"" + word + "\" outside a service block";
      return false;
    }
    return option(tokens, line, error);
  }

  // Checks what only a complete block can tell: a group line may come before or after the user
  // line. Does nothing outside a service block, so calling it again is harmless. parse calls it
  // once more after the last line, since no further section line closes the last block.
  bool finishBlock(std::string* error) {
    if (section_ != kService) return true;
    section_ = kNone;
    StartDeclaration& block = blocks_->back();
    // Only a numeric uid gets this far with its group unknown; an unknown user name fails on its
    // own line. Without this check such a block would keep gid 0, the value primary began with.
    if (block.switchesUser && !block.setsGroups && !userGroupKnown_) {
      *error = where(userLine_) + "uid " + std::to_string(block.uid) +
               " is not in the user database: a group line must name its group";
      return false;
    }
    return true;
  }

 private:
  enum Section { kNone, kService, kAction };

  std::string where(size_t line) const { return origin_ + ":" + std::to_string(line) + ": "; }

  bool startBlock(const std::vector<std::string>& tokens, size_t line, std::string* error) {
    if (tokens.size() < 3) {
      *error = where(line) + "a service line needs a name and a program: service <name> <path>";
      return false;
    }
    if (!validBlockName(tokens[1])) {
      *error = where(line) + "\"" + tokens[1] +
               "\" is no service block name (1 to 127 of A-Z a-z 0-9 . _ -)";
      return false;
    }
    // blocks_ spans all files read so far, so this also finds a block of the same name in another
    // file.
    for (const StartDeclaration& known : *blocks_) {
      if (known.service == tokens[1]) {
        *error = where(line) + "service " + tokens[1] + " is declared already, at " + known.origin;
        return false;
      }
    }
    if (tokens[2].empty() || tokens[2][0] != '/') {
      *error = where(line) + "the program \"" + tokens[2] + "\" is not an absolute path";
      return false;
    }
    // Tested before the push, so the 256th block is accepted and the 257th refused.
    if (blocks_->size() >= kMaxServiceBlocks) {
      *error = where(line) + "more than " + std::to_string(kMaxServiceBlocks) + " service blocks";
      return false;
    }
    StartDeclaration block;
    block.service = tokens[1];
    block.origin = origin_ + ":" + std::to_string(line);
    // For "service cam /usr/bin/cam --lazy" the tokens from index 2 on give argv {"/usr/bin/cam",
    // "--lazy"}. The check for three tokens above guarantees argv[0].
    block.argv.assign(tokens.begin() + 2, tokens.end());
    blocks_->push_back(std::move(block));
    section_ = kService;
    // The reader is reused for each block of the file, so what the previous block's user line
    // found must not carry over. userLine_ needs no reset: it is read only after a user line has
    // set it.
    userGroupKnown_ = false;
    return true;
  }

  // Applies one option line to the last block. Each branch checks its arguments before it changes
  // the block, and any failure ends the parse.
  bool option(const std::vector<std::string>& tokens, size_t line, std::string* error) {
    StartDeclaration& block = blocks_->back();
    const std::string& word = tokens[0];
    const size_t args = tokens.size() - 1;
    auto fail = [&](const std::string& what) {
      *error = where(line) + what;
      return false;
    };
    if (word == "interface") {
      if (args != 2) return fail("interface needs a kind and a name: interface aidl <name>");
      if (tokens[1] != "aidl") return true;  // a HIDL interface: nothing to start here
      const std::string& name = tokens[2];
      if (!binder_policy::validServiceName(name)) {
        return fail("\"" + name + "\" is no service name (1 to 127 of A-Z a-z 0-9 . _ / -)");
      }
      // The name may belong to this very block: repeating an interface line within one block is an
      // error too.
      auto known = byName_->find(name);
      if (known != byName_->end()) {
        const StartDeclaration& other = (*blocks_)[known->second];
        return fail(name + " is served already by service " + other.service + ", at " +
                    other.origin);
      }
      if (block.names.size() >= kMaxBlockOptions) {
        return fail("more than " + std::to_string(kMaxBlockOptions) + " interfaces in one block");
      }
      block.names.push_back(name);
      // An index rather than a pointer, because blocks_ may reallocate as later blocks are added.
      byName_->emplace(name, blocks_->size() - 1);
      return true;
    }
    if (word == "user") {
      if (args != 1) return fail("user needs one user: user <name|uid>");
      // The flag marks the earlier user line, since uid 0 is a valid user and cannot mean "not
      // set".
      if (block.switchesUser) return fail("a second user line in service " + block.service);
      unsigned long id = 0;
      if (binder_users::parseId(tokens[1], &id)) {
        block.uid = static_cast<uid_t>(id);
        gid_t primary = 0;
        // A uid missing from the database is no error yet, as a group line may still follow;
        // finishBlock decides.
        userGroupKnown_ = binder_users::primaryGroupOf(block.uid, &primary);
        // A group line that came first keeps its gid: "group camera" and then "user root" leaves
        // camera as the primary group.
        if (!block.setsGroups) block.gid = primary;
      } else {
        gid_t primary = 0;
        if (!binder_users::lookUpUser(tokens[1], &block.uid, &primary)) {
          return fail("unknown user \"" + tokens[1] + "\"");
        }
        userGroupKnown_ = true;
        if (!block.setsGroups) block.gid = primary;
      }
      block.switchesUser = true;
      userLine_ = line;
      return true;
    }
    if (word == "group") {
      if (args < 1) return fail("group needs at least one group: group <name|gid>...");
      if (block.setsGroups) return fail("a second group line in service " + block.service);
      // Gathered aside, so the block changes only once every group has been resolved.
      std::vector<gid_t> gids;
      for (size_t i = 1; i < tokens.size(); ++i) {
        unsigned long id = 0;
        gid_t gid = 0;
        if (binder_users::parseId(tokens[i], &id)) {
          gid = static_cast<gid_t>(id);
        } else if (!binder_users::lookUpGroup(tokens[i], &gid)) {
          return fail("unknown group \"" + tokens[i] + "\"");
        }
        gids.push_back(gid);
      }
      block.setsGroups = true;
      block.gid = gids[0];
      // "group root camera" gives gid root and {camera} here; a single group leaves the list
      // empty.
      block.supplementaryGroups.assign(gids.begin() + 1, gids.end());
      return true;
    }
    if (word == "setenv") {
      if (args != 2) return fail("setenv needs a name and a value: setenv <NAME> <value>");
      const std::string& name = tokens[1];
      if (!validVariableName(name)) return fail("\"" + name + "\" is no variable name");
      if (name == "BINDER_DEVICE") {
        return fail("BINDER_DEVICE is the device of this service manager and cannot be set");
      }
      for (const auto& [known, value] : block.environment) {
        if (known == name) return fail(name + " is set twice in service " + block.service);
      }
      if (block.environment.size() >= kMaxBlockOptions) {
        return fail("more than " + std::to_string(kMaxBlockOptions) + " setenv lines");
      }
      // The value may be empty: setenv NAME "" arrives as three tokens, the last one empty.
      block.environment.emplace_back(name, tokens[2]);
      return true;
    }
    // Reached after the options handled above; ignored ones pass with any number of arguments.
    if (kIgnoredOptions.count(word) != 0) return true;
    return fail("unknown option \"" + word + "\" in service " + block.service);
  }

  std::vector<StartDeclaration>* blocks_;
  std::map<std::string, size_t>* byName_;
  // A reference, so the string must outlive the reader; in parse it is the caller's argument and
  // the reader is a local.
  const std::string& origin_;
  Section section_ = kNone;
  bool userGroupKnown_ = false;
  size_t userLine_ = 0;
};

long long nanoseconds(const struct timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// lstat describes a symbolic link itself, not its target. If it fails, the fields stay zero, so a
// path that appears later compares unequal.
DeclarationStamp::Entry entryOf(const std::string& path) {
  DeclarationStamp::Entry entry;
  entry.path = path;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
    entry.size = info.st_size;
    entry.modifiedNs = nanoseconds(info.st_mtim);
  }
  return entry;
}

}  // namespace

// One pass over the bytes builds tokens and hands each logical line to the reader. Blocks are
// added as they are read, so those before an error remain in blocks_.
bool StartDeclarations::parse(const std::string& text, const std::string& origin,
                              std::string* error) {
  BlockReader reader(&blocks_, &byName_, origin);
  std::vector<std::string> tokens;
  std::string token;
  bool inToken = false;  // a token has begun (it may be empty: "")
  bool inQuote = false;
  bool inComment = false;
  size_t line = 1;       // the physical line at hand
  size_t firstLine = 1;  // where the logical line at hand began
  size_t lineBytes = 0;
  auto where = [&](size_t at) { return origin + ":" + std::to_string(at) + ": "; };
  // Several spaces in a row add no empty tokens, because only a begun token is pushed. The clear
  // is needed since a moved-from string has an unspecified value. Returns false at the 65th token.
  auto endToken = [&]() {
    if (inToken) tokens.push_back(std::move(token));
    token.clear();
    inToken = false;
    return tokens.size() <= kMaxLineTokens;
  };
  auto endLine = [&]() {
    // Only text that ends inside a quote gets here; a newline within quotes fails in the loop
    // below.
    if (inQuote) {
      *error = where(line) + "a quote that does not end on its line";
      return false;
    }
    if (!endToken()) {
      *error = where(firstLine) + "more than " + std::to_string(kMaxLineTokens) + " words";
      return false;
    }
    bool ok = reader.line(tokens, firstLine, error);
    tokens.clear();
    inComment = false;
    return ok;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Tested before the comment state, so these bytes are refused in comments too, and a file with
    // CRLF line ends fails at its first one.
    if (c == '\0' || c == '\r') {
      *error = where(line) + "a NUL or carriage return byte";
      return false;
    }
    if (++lineBytes > kMaxDeclarationLineBytes) {
      *error = where(firstLine) + "line longer than " + std::to_string(kMaxDeclarationLineBytes) +
               " bytes";
      return false;
    }
    bool lineEnds = false;
    // Comes before the backslash test, so a comment that ends in a backslash does not join the
    // next line.
    if (inComment) {
      lineEnds = c == '\n';
    } else if (c == '\\') {
      if (i + 1 == text.size()) {
        *error = where(line) + "a backslash at the end of the file";
        return false;
      }
      // The escaped byte is consumed here and never meets the tests at the top of the loop, hence
      // the second NUL and carriage return check below.
      char next = text[++i];
      if (next == '\n') {
        // The token stays open: "ab\" followed by "cd" on the next line gives "abcd", while a
        // leading space there would separate the two.
        ++line;  // the logical line goes on
        continue;
      }
      if (next == '\0' || next == '\r') {
        *error = where(line) + "a NUL or carriage return byte";
        return false;
      }
      // Any other byte stands for itself, so \" is a literal quote, and \# begins a token instead
      // of a comment. This works inside quotes as well.
      token += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
      inToken = true;
    } else if (c == '"') {
      // A quote does not end the token: a"b c"d is the single token "ab cd".
      inQuote = !inQuote;
      inToken = true;
    } else if (inQuote) {
      if (c == '\n') {
        *error = where(line) + "a quote that does not end on its line";
        return false;
      }
      token += c;
    } else if (c == ' ' || c == '\t') {
      if (!endToken()) {
        *error = where(firstLine) + "more than " + std::to_string(kMaxLineTokens) + " words";
        return false;
      }
    } else if (c == '#' && !inToken) {
      // Within a token '#' is an ordinary byte, so a#b stays one word.
      inComment = true;
    } else if (c == '\n') {
      lineEnds = true;
    } else {
      token += c;
      inToken = true;
    }
    if (lineEnds) {
      if (!endLine()) return false;
      ++line;
      firstLine = line;
      lineBytes = 0;
    }
  }
  // The last line may lack its newline.
  return endLine() && reader.finishBlock(error);
}

// Stops at the first file that fails, leaving the blocks of earlier files in place; the object
// must then be discarded.
bool StartDeclarations::load(const std::vector<std::string>& directories, std::string* error) {
  std::map<std::string, std::string> files;  // file name -> path, first directory wins
  if (!binder_files::listTrustedFiles(directories, ".rc", kMaxDeclarationFiles, "init", &files,
                                      error)) {
    return false;
  }
  // The map is ordered by file name across directories: 10-a.rc of the second directory is parsed
  // before 20-b.rc of the first.
  for (const auto& [name, path] : files) {
    std::string text;
    if (!binder_files::readTrustedFile(path, kMaxDeclarationFileBytes, &text, error) ||
        !parse(text, path, error)) {
      return false;
    }
  }
  return true;
}

// The pointer leads into blocks_, so it is invalid once another parse adds blocks or the object is
// replaced.
const StartDeclaration* StartDeclarations::declarationFor(const std::string& name) const {
  auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : &blocks_[found->second];
}

bool DeclarationStamp::Entry::operator==(const Entry& other) const {
  return path == other.path && device == other.device && inode == other.inode &&
         size == other.size && modifiedNs == other.modifiedNs;
}

DeclarationStamp stampOf(const std::vector<std::string>& directories) {
  DeclarationStamp stamp;
  for (const std::string& directory : directories) {
    // Recorded even if the folder does not exist, so its later creation changes the stamp.
    stamp.entries.push_back(entryOf(directory));
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) continue;
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      // The size test leaves out a file named just ".rc".
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".rc") == 0) names.push_back(name);
      // More than load() reads: the folder's own stamp covers the rest.
      if (names.size() > kMaxDeclarationFiles) break;
    }
    closedir(listing);
    // readdir promises no order and stamps compare entry by entry, so without sorting unchanged
    // folders could look changed.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) stamp.entries.push_back(entryOf(directory + "/" + name));
  }
  return stamp;
}

std::vector<std::string> initDirectories() {
  const char* chosen = std::getenv("BINDER_INIT_DIR");
  if (chosen != nullptr && chosen[0] != '\0') return {chosen};
  // The order matters: load lets the first directory win.
  return {"/etc/binder/init.d", BINDER_INIT_DATADIR};
}

}  // namespace binder_servicemanager
