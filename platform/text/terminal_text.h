// Text that came from a peer (a service's descriptor, name, strings, dump), made safe to show on
// a terminal: a service must not be able to retitle the terminal, move its cursor or turn the
// reading order of a line around. Threads: any (the stream keeps its own state).
#pragma once

#include <cstddef>
#include <string>

namespace binder_text {

// `text` with every control character written as an escape: C0 (but '\n' and '\t' when
// `keepLines`) and DEL as \xHH, C1 (U+0080..U+009F) and the bidirectional controls
// (U+202A..U+202E, U+2066..U+2069) as \uHHHH, and each byte that is not part of valid UTF-8 as
// \xHH. Printable text, UTF-8 included, stays as it is.
std::string escapeControls(const std::string& text, bool keepLines = false);

// The same for text that arrives in pieces (a dump read from a pipe): a UTF-8 sequence cut
// between two pieces is kept until the next one completes it.
class ControlEscaper {
 public:
  explicit ControlEscaper(bool keepLines) : keepLines_(keepLines) {}
  // The escaped text of `data` (with what was held back of the piece before).
  std::string feed(const char* data, size_t size);
  // What is still held back (an unfinished sequence at the end), escaped as bytes.
  std::string finish();

 private:
  bool keepLines_;
  std::string pending_;
};

}  // namespace binder_text
