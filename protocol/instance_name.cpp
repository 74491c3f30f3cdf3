/*
 * Tests a name for emptiness, length, dot names and then characters, and words the first problem
 * it finds.
 */
#include "instance_name.h"

#include <cstdio>

namespace securecamera {

namespace {

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

std::string instanceNameProblem(const std::string& name) {
  const char* rule = "letters, digits, '.', '_' and '-'";
  if (name.empty()) return "the instance name is empty";
  // Checked before any message quotes the name, so the ones below repeat at most 64 bytes of it.
  if (name.size() > kMaxInstanceNameBytes) {
    return "an instance name of " + std::to_string(name.size()) +
           " characters is too long (at most " + std::to_string(kMaxInstanceNameBytes) + ")";
  }
  if (name == "." || name == "..") return "'" + name + "' is not an instance name";
  for (char c : name) {
    if (allowed(c)) continue;
    char shown[8];
    if (c >= 0x20 && c < 0x7f)
      std::snprintf(shown, sizeof(shown), "'%c'", c);
    else
      std::snprintf(shown, sizeof(shown), "0x%02x", static_cast<unsigned char>(c));
    std::string printable = name;
    for (char& p : printable) {
      // Where char is signed, bytes from 0x80 up are negative and meet the first test; where it is
      // unsigned, the second.
      if (p < 0x20 || p >= 0x7f) p = '?';
    }
    return "'" + printable + "' has " + shown + "; an instance name has only " + rule;
  }
  return {};
}

}  // namespace securecamera
