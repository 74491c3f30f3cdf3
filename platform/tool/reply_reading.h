// A best-effort reading of parcel bytes that came from a service the tool knows nothing about:
// the status header at the start, then each 4-byte word as the likeliest of a String, a
// transport object (binder or descriptor) or an int32. Never fails: bytes that fit nothing are
// shown as int32 words, a tail shorter than a word as bytes.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace binder_tool {

struct StatusHeader {
  bool present = false;  // false: the bytes do not start with a status header
  int32_t exception = 0;
  std::string message;          // UTF-8, for an exception
  int32_t serviceSpecific = 0;  // for EX_SERVICE_SPECIFIC
  size_t end = 0;               // where the bytes after the header start
};

// The status header of an AIDL reply at offset 0: int32 0 (no exception); -128 and a size that
// counts itself (a reply header, then no exception); or a known exception code, its message as
// a String, an int32 stack-trace header size, and for EX_SERVICE_SPECIFIC the error code.
StatusHeader readStatusHeader(const std::vector<uint8_t>& data);

struct ReadItem {
  size_t offset = 0;
  size_t size = 0;
  std::string type;  // "int32", "string16", "null-or-int32", "binder", "null-binder", "fd", "bytes"
  std::string value;  // printable text: the number, the string (UTF-8), the object's fields
};

// Reads `data` from `from` to the end.
std::vector<ReadItem> readItems(const std::vector<uint8_t>& data, size_t from);

// The UTF-16LE code units as UTF-8; false for unpaired surrogates.
bool utf16ToUtf8(const uint8_t* units, size_t count, std::string* out);

}  // namespace binder_tool
