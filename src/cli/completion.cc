/*
 * Gathers the commands and flags that shell completion offers from a command tree, and turns free
 * text into quoted words and function-name parts for the scripts.
 */
#include "cli/completion.h"

#include <algorithm>

namespace cli {

std::vector<const Command*> completableCommands(const Command& cmd) {
  std::vector<const Command*> out;
  for (const Command* c : cmd.commands()) {
    if (c->isAvailable() || c->isHelpCommand()) out.push_back(c);
  }
  return out;
}

std::vector<Flag> completableFlags(const Command& cmd) {
  std::vector<Flag> out = cmd.localFlags().all();
  const FlagSet inherited = cmd.inheritedFlags();
  out.insert(out.end(), inherited.all().begin(), inherited.all().end());
  // Stable, so if an own and an inherited flag share a name, the own one stays first.
  std::stable_sort(out.begin(), out.end(),
                   [](const Flag& a, const Flag& b) { return a.name < b.name; });
  return out;
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A quote cannot stand inside single quotes: close, escape it, reopen.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string shellIdentifier(const std::string& name) {
  std::string out = name;
  // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores.
  for (char& c : out) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!keep) c = '_';
  }
  return out;
}

}  // namespace cli
