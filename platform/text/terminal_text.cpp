#include "terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace binder_text {
namespace {

void appendByteEscape(std::string* out, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof(text), "\\x%02x", byte);
  *out += text;
}

bool isControlCodePoint(uint32_t c) {
  return (c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the UTF-8 sequence that starts with `lead`, 0 for a byte that starts none.
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xc2 && lead <= 0xdf) return 2;
  if (lead >= 0xe0 && lead <= 0xef) return 3;
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  return 0;
}

// The code point of the well-formed sequence of `length` bytes at `s`, or -1 (overlong forms,
// surrogates and values past U+10FFFF are not well-formed).
int64_t decode(const unsigned char* s, size_t length) {
  uint32_t c = s[0] & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xc0) != 0x80) return -1;
    c = c << 6 | (s[i] & 0x3f);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return -1;
  return c;
}

// Escapes `data` into `out`; returns how many bytes at the end form the start of a sequence that
// may still be completed (when `more` may follow), which are left unread.
size_t escapeInto(const std::string& data, bool keepLines, bool more, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  const size_t size = data.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if ((c < 0x20 && !(keepLines && (c == '\n' || c == '\t'))) || c == 0x7f) {
        appendByteEscape(out, c);
      } else {
        out->push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    const size_t length = sequenceLength(c);
    if (length != 0 && size - i < length && more) {
      // Possibly cut by the end of this piece: keep it if what came of it so far fits.
      bool fits = true;
      for (size_t k = i + 1; k < size; ++k) fits = fits && (s[k] & 0xc0) == 0x80;
      if (fits) return size - i;
    }
    const int64_t point = length != 0 && size - i >= length ? decode(s + i, length) : -1;
    if (point < 0) {
      appendByteEscape(out, c);
      ++i;
      continue;
    }
    if (isControlCodePoint(static_cast<uint32_t>(point))) {
      char text[12];
      std::snprintf(text, sizeof(text), "\\u%04x", static_cast<unsigned>(point));
      *out += text;
    } else {
      out->append(data, i, length);
    }
    i += length;
  }
  return 0;
}

}  // namespace

std::string escapeControls(const std::string& text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  escapeInto(text, keepLines, false, &out);
  return out;
}

std::string ControlEscaper::feed(const char* data, size_t size) {
  pending_.append(data, size);
  std::string out;
  out.reserve(pending_.size());
  const size_t held = escapeInto(pending_, keepLines_, true, &out);
  pending_.erase(0, pending_.size() - held);
  return out;
}

std::string ControlEscaper::finish() {
  std::string out;
  escapeInto(pending_, keepLines_, false, &out);
  pending_.clear();
  return out;
}

}  // namespace binder_text
