#include "json_text.h"

#include <cstdio>

namespace binder_text {

std::string jsonText(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The dump escapes C0 controls; DEL, C1 and the bidirectional controls it leaves as they are,
  // and a terminal acts on them. Outside strings JSON holds none of these, so each is inside a
  // string, where \uHHHH stands for the same character: the value stays the same.
  bool any = false;
  for (size_t i = 0; i < text.size() && !any; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    any = c == 0x7f || c == 0xc2 || c == 0xe2;
  }
  if (!any) return text;  // nothing to escape: no second copy of a long line
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    unsigned point = 0;
    size_t length = 0;
    if (c == 0x7f) {
      point = c;
      length = 1;
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      point = next;
      length = 2;
    } else if (c == 0xe2 && ((next == 0x80 && third >= 0xaa && third <= 0xae) ||
                             (next == 0x81 && third >= 0xa6 && third <= 0xa9))) {
      point = 0x2000u | (next & 0x3fu) << 6 | (third & 0x3fu);
      length = 3;
    }
    if (length == 0) {
      out.push_back(text[i]);
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof(escape), "\\u%04x", point);
    out += escape;
    i += length - 1;
  }
  return out;
}

}  // namespace binder_text
