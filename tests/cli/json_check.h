// A strict JSON syntax check for the tests of --json output (RFC 8259: one value, then only
// whitespace), by the parser a script would use (nlohmann-json). `*where` gets the parser's
// message for invalid text.
#pragma once

#include <string>

namespace securecamera_test {

bool isValidJson(const std::string& text, std::string* where = nullptr);

}  // namespace securecamera_test
