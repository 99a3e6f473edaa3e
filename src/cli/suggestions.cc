/*
 * Proposes available commands whose names, compared in lower case, lie within two edits of the
 * typed word or begin with it.
 */
#include <algorithm>

#include "cli/command.h"
#include "util/ascii.h"

namespace cli {
namespace {

std::size_t editDistance(const std::string& a, const std::string& b) {
  // A single row of the distance table is enough: `diag` saves the value that the previous step
  // overwrote. "lgo" to "log" costs 2, as a swap counts as two edits.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> Command::suggestionsFor(const std::string& typed) const {
  const std::string want = util::toLower(typed);
  std::vector<std::string> out;
  for (const Command* c : listedCommands()) {
    if (!c->isAvailable()) continue;
    const std::string have = util::toLower(c->name());
    // An empty word is a prefix of every name.
    if (editDistance(want, have) <= 2 || have.starts_with(want)) out.push_back(c->name());
  }
  return out;
}

}  // namespace cli
