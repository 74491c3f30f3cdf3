// A strict JSON syntax check for the tests of --json output (RFC 8259 grammar; one value, then
// only whitespace). Not a parser: it answers whether a script could parse the text.
#pragma once

#include <string>

namespace securecamera_test {

bool isValidJson(const std::string& text, std::string* where = nullptr);

}  // namespace securecamera_test
