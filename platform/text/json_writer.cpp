#include "json_writer.h"

#include <cmath>
#include <cstdio>

namespace binder_text {

std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

JsonObject& JsonObject::add(const std::string& key, const std::string& value) {
  return addRaw(key, jsonQuote(value));
}

JsonObject& JsonObject::add(const std::string& key, const char* value) {
  return value == nullptr ? addRaw(key, "null") : addRaw(key, jsonQuote(value));
}

JsonObject& JsonObject::add(const std::string& key, bool value) {
  return addRaw(key, value ? "true" : "false");
}

JsonObject& JsonObject::add(const std::string& key, double value) {
  if (!std::isfinite(value)) return addRaw(key, "null");
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.3f", value);
  return addRaw(key, buf);
}

JsonObject& JsonObject::addRaw(const std::string& key, const std::string& json) {
  members_.push_back(jsonQuote(key) + ":" + json);
  return *this;
}

std::string JsonObject::str() const {
  std::string out = "{";
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i != 0) out += ",";
    out += members_[i];
  }
  return out + "}";
}

std::string jsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ",";
    out += items[i];
  }
  return out + "]";
}

}  // namespace binder_text
