// Reading configuration files that decide who may do what (the access policy, the start
// declarations of binder-servicemanager): a file or folder is used only when root or this
// process's own user owns it and neither group nor others may write it, because what it says is
// only as good as who may change it. Sizes are bounded before anything is allocated.
//
// Threads: any; nothing is shared between calls.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace binder_files {

// True if `info` (of `path`) is owned by root or this process's effective user and is not
// writable by group or others; else false with the reason, naming `path`, in `error`.
bool trustedOwner(const struct stat& info, const std::string& path, std::string* error);

// Reads the regular file `path` (not followed if it is a symbolic link) of at most `maxBytes`
// bytes, which must pass trustedOwner. False with the reason in `error`.
bool readTrustedFile(const std::string& path, size_t maxBytes, std::string* text,
                     std::string* error);

// The files named "*<suffix>" of `directories` (file name -> path, in name order); a file of an
// earlier directory masks one of the same name in a later one. A directory that does not exist
// is skipped; one that is no directory or fails trustedOwner is an error. At most `maxFiles`
// files. `kind` names the folders in messages ("policy" gives "the policy folder /x ...").
bool listTrustedFiles(const std::vector<std::string>& directories, const std::string& suffix,
                      size_t maxFiles, const std::string& kind,
                      std::map<std::string, std::string>* files, std::string* error);

}  // namespace binder_files
