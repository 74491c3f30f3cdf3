/*
 * Loads a regular file into memory with a hard cap on its size. The path is opened once and the
 * later checks work on that descriptor, so the file examined is the file read. Type and reported
 * size are tested first, then a loop reads until end of file and grows its buffer as needed. The
 * caller's vector is replaced only on success; on failure the error text is set instead.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace securecamera_cli {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string tooLarge(const std::string& path, const std::string& size, size_t limit) {
  return path + " holds " + size + " bytes; this takes at most " + std::to_string(limit);
}

}  // namespace

InputFileResult readInputFile(const std::string& path, size_t limit, std::vector<uint8_t>* out,
                              std::string* error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return InputFileResult::kFailed;
  }
  struct stat info;
  // In the failure branches from here on the message is built before close, which may overwrite
  // errno.
  if (::fstat(fd, &info) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    ::close(fd);
    return InputFileResult::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = path + " is " + kindOf(info.st_mode) + ", not a regular file";
    ::close(fd);
    return InputFileResult::kFailed;
  }
  if (static_cast<uint64_t>(info.st_size) > limit) {
    *error = tooLarge(path, std::to_string(info.st_size), limit);
    ::close(fd);
    return InputFileResult::kTooLarge;
  }
  // The size is a hint only (files in /proc say 0): read until the end, one byte past the limit
  // at most.
  std::vector<uint8_t> data(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      // The buffer never exceeds limit + 1 bytes, so a full one larger than limit proves at least
      // one byte too many. With limit 100, 101 bytes read are refused and exactly 100 pass.
      if (data.size() > limit) {
        *error = tooLarge(path, "more than " + std::to_string(limit), limit);
        ::close(fd);
        return InputFileResult::kTooLarge;
      }
      // A file reporting size 0 starts with a 1-byte buffer, then goes to 4096 and 8192, unless
      // limit + 1 is smaller.
      data.resize(std::min(limit + 1, std::max<size_t>(data.size() * 2, 4096)));
    }
    ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return InputFileResult::kFailed;
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  ::close(fd);
  data.resize(filled);
  *out = std::move(data);
  return InputFileResult::kOk;
}

}  // namespace securecamera_cli
