#include "hex.h"

#include <cstdio>

namespace binder_text {

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> parseHex(const std::string& text) {
  size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
  std::vector<uint8_t> out;
  int high = -1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == ':' || c == '-' || c == '\n' || c == '\t') {
      if (high >= 0) return std::nullopt;  // a separator inside a byte
      continue;
    }
    int d = digit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

std::string hexDump(const std::vector<uint8_t>& bytes) {
  std::string out;
  char cell[32];
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::snprintf(cell, sizeof(cell), "%08zx ", row);
    out += cell;
    for (size_t i = row; i < row + 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(cell, sizeof(cell), " %02x", bytes[i]);
        out += cell;
      } else {
        out += "   ";
      }
      if (i == row + 7) out += ' ';
    }
    out += "  |";
    for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      out += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
    }
    out += "|\n";
  }
  return out;
}

}  // namespace binder_text
