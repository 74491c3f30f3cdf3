/*
 * Walks the line once and collects characters into the current word until an unquoted blank ends
 * it. Quoted parts are appended to that word, and the caller's vector is replaced only when the
 * whole line is good.
 */
#include "command_words.h"

namespace securecamera_cli {

bool splitCommandWords(const std::string& line, std::vector<std::string>* words,
                       std::string* error) {
  std::vector<std::string> out;
  std::string word;
  bool inWord = false;  // a word has begun (it may be empty: '')
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (inWord) out.push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '#' && !inWord) {
      break;
    } else if (c == '\'') {
      size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) {
        *error = "a ' quote is not closed";
        return false;
      }
      // Appending keeps neighbouring parts together: ab'c d'e is the one word "abc de".
      word.append(line, i + 1, close - i - 1);
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      for (;;) {
        if (i >= n) {
          *error = "a \" quote is not closed";
          return false;
        }
        if (line[i] == '"') break;
        // Only an escaped quote or backslash loses its backslash; before any other character the
        // backslash stays in the word.
        if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) ++i;
        word.push_back(line[i]);
        ++i;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) {
        *error = "a backslash ends the line";
        return false;
      }
      word.push_back(line[i + 1]);
      inWord = true;
      i += 2;
    } else {
      word.push_back(c);
      inWord = true;
      ++i;
    }
  }
  // The last word has no blank after it to end it.
  if (inWord) out.push_back(word);
  *words = std::move(out);
  return true;
}

}  // namespace securecamera_cli
