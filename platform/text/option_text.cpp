#include "option_text.h"

namespace binder_text {

std::string optionName(const CLI::Option& option) {
  std::string out;
  for (const std::string& name : option.get_snames()) out += (out.empty() ? "-" : ", -") + name;
  for (const std::string& name : option.get_lnames()) out += (out.empty() ? "--" : ", --") + name;
  return out;
}

std::string helpRow(const std::string& left, const std::string& text, size_t column) {
  std::string out = "  " + left;
  if (out.size() + 2 > column) {
    out += "\n";
    out.append(column, ' ');
  } else {
    out.resize(column, ' ');
  }
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(column, ' ');
  }
  return out + "\n";
}

std::string optionRow(const CLI::Option& option, const std::string& prefix, size_t column) {
  if (option.get_group().empty()) return "";
  std::string left = optionName(option);
  if (takesValue(option)) left += " " + option.get_type_name();
  return helpRow(left, prefix + option.get_description(), column);
}

std::string completionLine(const std::string& scope, const CLI::App& app) {
  std::string out = scope;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty() || option->get_positional()) continue;
    const char* value = takesValue(*option) ? "=" : "";
    for (const std::string& name : option->get_snames()) out += " -" + name + value;
    for (const std::string& name : option->get_lnames()) out += " --" + name + value;
  }
  return out + "\n";
}

std::string parseProblem(const CLI::ParseError& error) {
  const std::string what = error.what();
  const std::string override = " was given a disallowed flag override";
  if (what.size() > override.size() &&
      what.compare(what.size() - override.size(), override.size(), override) == 0) {
    std::string name = what.substr(0, what.size() - override.size());
    return (name.size() == 1 ? "-" : "--") + name + " takes no value";
  }
  // "--rate: 1 required FPS missing"
  const size_t colon = what.find(": ");
  if (what.rfind('-', 0) == 0 && colon != std::string::npos &&
      what.find(" required ", colon) != std::string::npos) {
    return what.substr(0, colon) + " needs a value";
  }
  return what;
}

}  // namespace binder_text
