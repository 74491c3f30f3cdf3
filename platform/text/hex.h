// Hexadecimal text for byte data: parsing what a user types, and printing bytes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace binder_text {

// Parses pairs of hex digits; spaces, ':' and '-' between bytes and a leading "0x" are allowed.
// Null for an odd digit count or any other character.
std::optional<std::vector<uint8_t>> parseHex(const std::string& text);

// "0a1b2c" (lower case, no separators).
std::string toHex(const std::vector<uint8_t>& bytes);

// The classic dump: offset, 16 bytes in hex, then the printable characters, one line per row.
std::string hexDump(const std::vector<uint8_t>& bytes);

}  // namespace binder_text
