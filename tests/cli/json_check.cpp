/*
 * Decides whether a text is a single JSON value by recursive descent, without building anything
 * from it. document() calls value(), which picks a rule by the first character, and object() and
 * array() call value() again for their contents. The rules share one cursor, i_, which only moves
 * forward. A mismatch returns false through all callers at once, leaving the cursor where
 * isValidJson can report it.
 */
#include "json_check.h"

#include <cctype>

namespace securecamera_test {

namespace {

class Checker {
 public:
  explicit Checker(const std::string& t) : t_(t) {}

  bool document() {
    space();
    if (!value()) return false;
    space();
    // Anything left after the trailing whitespace is an error: "{} {}" stops at byte 3 of 5.
    return i_ == t_.size();
  }
  size_t position() const { return i_; }

 private:
  bool value() {
    // Bounds the recursion. A scalar counts as a level too, so 64 nested empty arrays pass but 64
    // arrays around a 1 do not. The early returns leave depth_ raised, which does not matter
    // because a failure ends the whole check.
    if (++depth_ > 64) return false;
    bool ok = false;
    if (i_ >= t_.size()) return false;
    switch (t_[i_]) {
      case '{':
        ok = object();
        break;
      case '[':
        ok = array();
        break;
      case '"':
        ok = string();
        break;
      case 't':
        ok = literal("true");
        break;
      case 'f':
        ok = literal("false");
        break;
      case 'n':
        ok = literal("null");
        break;
      default:
        ok = number();
        break;
    }
    --depth_;
    return ok;
  }
  bool object() {
    ++i_;
    space();
    if (peek('}')) return ++i_, true;
    for (;;) {
      space();
      if (!string()) return false;
      space();
      if (!peek(':')) return false;
      ++i_;
      space();
      if (!value()) return false;
      space();
      if (peek('}')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
    }
  }
  bool array() {
    ++i_;
    space();
    if (peek(']')) return ++i_, true;
    // After a comma another element is required, so "[1,]" fails when value() meets the bracket.
    for (;;) {
      space();
      if (!value()) return false;
      space();
      if (peek(']')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
    }
  }
  bool string() {
    if (!peek('"')) return false;
    for (++i_; i_ < t_.size(); ++i_) {
      // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and be refused below as
      // a control character.
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') return ++i_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= t_.size()) return false;
        char e = t_[i_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_]))) {
              return false;
            }
          }
        } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
          return false;
        }
      }
    }
    return false;
  }
  bool number() {
    size_t start = i_;
    if (peek('-')) ++i_;
    // A leading zero stands alone: "01" ends after the 0, and document() then refuses the 1.
    if (peek('0')) {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++i_;
      if (peek('+') || peek('-')) ++i_;
      if (!digits()) return false;
    }
    return i_ > start;
  }
  bool digits() {
    size_t start = i_;
    while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    return i_ > start;
  }
  bool literal(const char* word) {
    std::string w(word);
    if (t_.compare(i_, w.size(), w) != 0) return false;
    i_ += w.size();
    return true;
  }
  bool peek(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void space() {
    while (i_ < t_.size() &&
           (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) {
      ++i_;
    }
  }

  // A reference, so the text must outlive the Checker.
  const std::string& t_;
  size_t i_ = 0;
  int depth_ = 0;
};

}  // namespace

bool isValidJson(const std::string& text, std::string* where) {
  Checker c(text);
  bool ok = c.document();
  // The cursor never passes the end of the text, so substr cannot throw; at the end it gives an
  // empty string.
  if (!ok && where != nullptr) {
    *where = "at byte " + std::to_string(c.position()) + ": " + text.substr(c.position(), 40);
  }
  return ok;
}

}  // namespace securecamera_test
