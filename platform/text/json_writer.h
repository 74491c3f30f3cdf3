// A small writer of JSON objects, for --json output: keys keep the order they were added in.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace binder_text {

// A JSON string literal of `text` (quoted and escaped; bytes that are not printable ASCII are
// written as \u00XX so the output stays valid whatever the input).
std::string jsonQuote(const std::string& text);

class JsonObject {
 public:
  JsonObject& add(const std::string& key, const std::string& value);
  JsonObject& add(const std::string& key, const char* value);
  JsonObject& add(const std::string& key, bool value);
  JsonObject& add(const std::string& key, double value);
  template <typename T,
            typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
  JsonObject& add(const std::string& key, T value) {
    return addRaw(key, std::to_string(value));
  }
  // `json` must already be valid JSON (an object or array from this writer).
  JsonObject& addRaw(const std::string& key, const std::string& json);

  std::string str() const;

 private:
  std::vector<std::string> members_;
};

// A JSON array of already valid JSON items.
std::string jsonArray(const std::vector<std::string>& items);

}  // namespace binder_text
