// Help, completion and error text made from a CLI11 command line, so that what both tools show
// and complete is what their parsers accept. Threads: pure functions.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace binder_text {

// "-h, --help" or "--timeout".
std::string optionName(const CLI::Option& option);

// Whether `option` takes a value (a flag does not).
inline bool takesValue(const CLI::Option& option) {
  return option.get_items_expected_max() != 0;
}

// A row of help: two spaces, `left` padded to `column` (or a line of its own when it does not
// fit), then `text` with each further line indented to `column`.
std::string helpRow(const std::string& left, const std::string& text, size_t column);

// The help row of `option`: its names, its value name if it takes one, and its description
// after `prefix`. Options of the hidden group (named "") give no row.
std::string optionRow(const CLI::Option& option, const std::string& prefix, size_t column);

// "SCOPE --flag --option= ...\n": the visible options of `app`, each that takes a value
// ending in '='.
std::string completionLine(const std::string& scope, const CLI::App& app);

// A parse error in this project's words: "--rate needs a value", "--no-shm takes no value",
// else CLI11's own message.
std::string parseProblem(const CLI::ParseError& error);

}  // namespace binder_text
