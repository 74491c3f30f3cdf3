// Splitting one line of a session script into the words of a command line, as a shell would
// for plain words: blanks separate words; '...' keeps everything literally; "..." keeps blanks,
// with \" and \\ inside; a backslash outside quotes keeps the next character; '#' at the start
// of a word begins a comment. No variables, globbing or other expansions.
//
// Any thread; no state.
#pragma once

#include <string>
#include <vector>

namespace securecamera_cli {

// The words of `line` in `*words`; false with the problem in `*error` for an unclosed quote or
// a backslash at the end.
bool splitCommandWords(const std::string& line, std::vector<std::string>* words,
                       std::string* error);

}  // namespace securecamera_cli
