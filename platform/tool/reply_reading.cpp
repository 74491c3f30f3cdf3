/*
 * Guesses the meaning of raw reply bytes, which carry no type information. readStatusHeader looks
 * for a status at the front and tells where it ends; readItems walks from a given offset to the
 * end and tries a transport object, then a string, then a plain int32 at each position. Both use
 * stringAt, which accepts a string only if its length, terminator, padding and UTF-16 all fit.
 * word32 and word64 check no bounds, so their callers test the remaining length first.
 */
#include "reply_reading.h"

#include <cinttypes>
#include <cstdio>

namespace binder_tool {
namespace {

// Compared with what word32 reads, so 0x73682a85 stands in the parcel as the bytes 85 2a 68 73.
constexpr uint32_t kTypeBinder = 0x73622a85;
constexpr uint32_t kTypeHandle = 0x73682a85;
constexpr uint32_t kTypeFd = 0x66642a85;
// Type word at 0, flags at 4, value at 8; the last 8 bytes are stepped over without being shown.
constexpr size_t kFlatObjectSize = 24;
constexpr int32_t kReplyHeader = -128;
constexpr int32_t kServiceSpecific = -8;
// Longest String taken for one when guessing (longer ones read as words).
constexpr size_t kLongestGuess = 1 << 16;

// Needs at + 4 <= data.size(). Each byte is widened before its shift, since a byte of 0x80 or more
// shifted by 24 as an int would reach the sign bit.
uint32_t word32(const std::vector<uint8_t>& data, size_t at) {
  return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

uint64_t word64(const std::vector<uint8_t>& data, size_t at) {
  return static_cast<uint64_t>(word32(data, at)) | static_cast<uint64_t>(word32(data, at + 4))
                                                       << 32;
}

size_t align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// A String at `at`: int32 count, count units, a NUL unit, zero padding. Sets the text and the
// bytes it takes. Empty strings are not guessed (they read as words just as well).
bool stringAt(const std::vector<uint8_t>& data, size_t at, bool printableOnly, std::string* text,
              size_t* size) {
  // `at` must not lie beyond the end, or this unsigned subtraction wraps round.
  if (data.size() - at < 4) return false;
  const int32_t count = static_cast<int32_t>(word32(data, at));
  if (count < 0) return false;
  const size_t units = static_cast<size_t>(count);
  // For "hi" the count is 2: three units with the NUL make 6 bytes, padded to 8, and with the
  // count word the string takes 12. The limit is tested first, so the arithmetic on a count taken
  // from the data stays small.
  if (units > kLongestGuess || (units + 1) * 2 > data.size() - at - 4) return false;
  const size_t body = align4((units + 1) * 2);
  if (body > data.size() - at - 4) return false;
  const uint8_t* start = data.data() + at + 4;
  for (size_t i = units * 2; i < body; ++i) {
    if (start[i] != 0) return false;  // terminator and padding
  }
  std::string utf8;
  // Decoded into a local, so `*text` keeps its value when the units are not valid UTF-16.
  if (!utf16ToUtf8(start, units, &utf8)) return false;
  // For guesses only. readStatusHeader expects a string at its place and passes false, so an empty
  // message is accepted there.
  if (printableOnly) {
    if (units == 0) return false;
    for (size_t i = 0; i < units; ++i) {
      uint16_t unit = static_cast<uint16_t>(start[2 * i] | start[2 * i + 1] << 8);
      if (unit < 0x20 && unit != '\n' && unit != '\t') return false;
      if (unit == 0x7f) return false;
    }
  }
  *text = std::move(utf8);
  *size = 4 + body;
  return true;
}

// Keeps an item on one line: newline and tab are the two characters below 0x20 that a guessed
// string can hold.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

bool utf16ToUtf8(const uint8_t* units, size_t count, std::string* out) {
  out->clear();
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = static_cast<uint32_t>(units[2 * i] | units[2 * i + 1] << 8);
    if (c >= 0xd800 && c <= 0xdbff) {
      if (i + 1 >= count) return false;
      uint32_t low = static_cast<uint32_t>(units[2 * i + 2] | units[2 * i + 3] << 8);
      if (low < 0xdc00 || low > 0xdfff) return false;
      // The pair d83d de00 gives 0x3d << 10 = 0xf400, plus 0x200, plus 0x10000: 0x1f600.
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      ++i;
    } else if (c >= 0xdc00 && c <= 0xdfff) {
      return false;
    }
    // The value picks the length: 0xe9 becomes c3 a9, and 0x20ac becomes e2 82 ac.
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xc0 | c >> 6));
      out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xe0 | c >> 12));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      out->push_back(static_cast<char>(0xf0 | c >> 18));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  return true;
}

// `present` is set only once the whole header has fitted. While it is false, `message` may already
// hold text and must be ignored.
StatusHeader readStatusHeader(const std::vector<uint8_t>& data) {
  StatusHeader header;
  if (data.size() < 4) return header;
  size_t at = 0;
  int32_t code = static_cast<int32_t>(word32(data, at));
  at += 4;
  if (code == kReplyHeader) {
    if (data.size() < 8) return header;
    // The size counts its own word but not the -128 before it, so a size of 12 puts the end at 4 +
    // 12 = 16.
    const int32_t size = static_cast<int32_t>(word32(data, at));
    if (size < 4 || static_cast<size_t>(size) > data.size() - at) return header;
    header.present = true;
    header.end = at + static_cast<size_t>(size);
    return header;
  }
  if (code == 0) {
    header.present = true;
    header.end = at;
    return header;
  }
  // Only the exception codes of the platform (EX_SECURITY -1 .. EX_PARCELABLE -9, and
  // EX_TRANSACTION_FAILED -129) start a header; any other first word is data.
  if (!((code <= -1 && code >= -9) || code == -129)) return header;
  size_t size = 0;
  if (data.size() - at < 4) return header;
  if (static_cast<int32_t>(word32(data, at)) == -1) {
    size = 4;  // a null message
  } else if (!stringAt(data, at, false, &header.message, &size)) {
    return header;
  }
  at += size;
  if (data.size() - at < 4) return header;
  at += 4;  // remote stack trace header size
  // With a null message, the words -8, -1, 0, 5 give error 5 and an end of 16.
  if (code == kServiceSpecific) {
    if (data.size() - at < 4) return header;
    header.serviceSpecific = static_cast<int32_t>(word32(data, at));
    at += 4;
  }
  header.present = true;
  header.exception = code;
  header.end = at;
  return header;
}

// Items follow each other without gaps, and each takes at least one byte, so the loop ends. A
// `from` at or past the end gives an empty list.
std::vector<ReadItem> readItems(const std::vector<uint8_t>& data, size_t from) {
  std::vector<ReadItem> items;
  size_t at = from;
  char text[96];
  while (at < data.size()) {
    ReadItem item;
    item.offset = at;
    // A reply header whose size is no multiple of 4 can lead here: size 6 ends at 10, which leaves
    // two bytes of a 12-byte reply.
    if (data.size() - at < 4) {
      item.type = "bytes";
      item.size = data.size() - at;
      for (size_t i = at; i < data.size(); ++i) {
        std::snprintf(text, sizeof(text), "%s%02x", i == at ? "" : " ", data[i]);
        item.value += text;
      }
      items.push_back(std::move(item));
      break;
    }
    const uint32_t word = word32(data, at);
    std::string str;
    size_t size = 0;
    // An object that is cut short falls through to int32, because its type word, taken as a
    // string's count, is far above kLongestGuess.
    if ((word == kTypeBinder || word == kTypeHandle || word == kTypeFd) &&
        data.size() - at >= kFlatObjectSize) {
      const uint32_t flags = word32(data, at + 4);
      const uint64_t value = word64(data, at + 8);
      item.size = kFlatObjectSize;
      if (word == kTypeFd) {
        item.type = "fd";
      } else {
        item.type = value == 0 && word == kTypeBinder ? "null-binder" : "binder";
      }
      std::snprintf(text, sizeof(text), "flags 0x%" PRIx32 ", value 0x%" PRIx64, flags, value);
      item.value = text;
    } else if (stringAt(data, at, true, &str, &size)) {
      item.type = "string16";
      item.size = size;
      item.value = quoted(str);
    } else {
      item.type = "int32";
      item.size = 4;
      std::snprintf(text, sizeof(text), "%" PRId32 " (0x%08" PRIx32 ")", static_cast<int32_t>(word),
                    word);
      item.value = text;
    }
    at += item.size;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace binder_tool
