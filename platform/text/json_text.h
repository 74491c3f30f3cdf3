// JSON for --json output, through nlohmann-json: objects keep their keys in the order they were
// set, and text prints as one line.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace binder_text {

// A JSON value whose objects keep the order of their keys.
using Json = nlohmann::ordered_json;

// `value` as one line of JSON. UTF-8 text comes out as it went in; quotes, backslashes and
// control characters (C0, DEL, C1 and the bidirectional controls, which a terminal would act
// on) are escaped as \uHHHH, which leaves the value the same; bytes that are not UTF-8 (a
// service may send any) become U+FFFD, so the line is always valid JSON.
std::string jsonText(const Json& value);

}  // namespace binder_text
