// The platform's stderr lines.
#include "seam/platform_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace binder_host {

// Builds one prefixed message in a stack buffer and hands it to stderr in a single fwrite, newline
// included.
void logLine(const char* format, ...) {
  static constexpr char kPrefix[] = "libbinder_ndk: ";
  char line[1024];
  std::memcpy(line, kPrefix, sizeof(kPrefix) - 1);
  size_t room = sizeof(line) - (sizeof(kPrefix) - 1) - 1;  // keeps one byte for the newline
  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(line + sizeof(kPrefix) - 1, room, format, arguments);
  va_end(arguments);
  if (written < 0) return;
  // vsnprintf returns the untruncated length: a 2000-character message counts as the 1007
  // characters that were stored.
  size_t length = sizeof(kPrefix) - 1 + std::min<size_t>(static_cast<size_t>(written), room - 1);
  line[length++] = '\n';
  std::fwrite(line, 1, length, stderr);
}

}  // namespace binder_host
