// Owner and mode checks and bounded reads of configuration files.
#include "trusted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace binder_files {

// Judges only the stat data it is given, so the caller decides which object that describes. The
// sticky bit makes no difference: a folder of mode 1777 is refused.
bool trustedOwner(const struct stat& info, const std::string& path, std::string* error) {
  if (info.st_uid != 0 && info.st_uid != geteuid()) {
    *error = path + " belongs to uid " + std::to_string(info.st_uid) +
             ", neither root nor this process's user";
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = path + " is writable by group or others";
    return false;
  }
  return true;
}

bool readTrustedFile(const std::string& path, size_t maxBytes, std::string* text,
                     std::string* error) {
  // O_NOFOLLOW makes open fail if the last path component is a symbolic link, and O_NONBLOCK keeps
  // it from waiting on a FIFO, which the file type check then refuses. The checks use fstat on
  // this descriptor, so they concern the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    *error = path + " is not a regular file";
    ok = false;
  } else if (static_cast<size_t>(info.st_size) > maxBytes) {
    *error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    ok = false;
  } else {
    ok = trustedOwner(info, path, error);
  }
  if (ok) {
    // Read at most one byte beyond the limit, in case the file grew since fstat.
    text->resize(maxBytes + 1);
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop runs until end of file or until
    // the extra byte is filled. Reaching maxBytes + 1 is what shows that the file is too large.
    while (got < text->size()) {
      ssize_t n = read(fd, &(*text)[got], text->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // Drops the unused tail. After a failure `text` may hold part of the file, so it counts only
    // when the result is true.
    text->resize(got);
    if (ok && got > maxBytes) {
      *error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
      ok = false;
    }
  }
  close(fd);
  return ok;
}

bool listTrustedFiles(const std::vector<std::string>& directories, const std::string& suffix,
                      size_t maxFiles, const std::string& kind,
                      std::map<std::string, std::string>* files, std::string* error) {
  for (const std::string& directory : directories) {
    struct stat info;
    // lstat does not follow a link, so a directory given as a symbolic link is refused as not
    // being a directory.
    if (lstat(directory.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      *error = "cannot read the " + kind + " folder " + directory + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISDIR(info.st_mode)) {
      *error = "the " + kind + " folder " + directory + " is not a directory";
      return false;
    }
    if (!trustedOwner(info, directory, error)) return false;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) {
      *error = "cannot read the " + kind + " folder " + directory + ": " + std::strerror(errno);
      return false;
    }
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      // With <=, a file named exactly like the suffix, such as ".policy", is skipped.
      if (name.size() <= suffix.size() ||
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      // Comes before the limit check, so a masked file does not count towards maxFiles.
      if (files->count(name) != 0) continue;
      if (files->size() >= maxFiles) {
        closedir(listing);
        *error = "more than " + std::to_string(maxFiles) + " " + kind + " files";
        return false;
      }
      // Only the name has been looked at here; the file's type, owner and size are checked when
      // readTrustedFile opens it.
      files->emplace(name, directory + "/" + name);
    }
    closedir(listing);
  }
  return true;
}

}  // namespace binder_files
