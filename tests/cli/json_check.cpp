/*
 * Parses the whole text with nlohmann-json and turns a thrown parse error into false, with an
 * optional message.
 */
#include "json_check.h"

#include <nlohmann/json.hpp>

namespace securecamera_test {

bool isValidJson(const std::string& text, std::string* where) {
  try {
    const nlohmann::json value = nlohmann::json::parse(text);
    return !value.is_discarded();
  } catch (const nlohmann::json::parse_error& e) {
    if (where != nullptr) *where = e.what();
    return false;
  }
}

}  // namespace securecamera_test
