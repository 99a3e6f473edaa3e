#pragma once
// Parsing of flags among the words of a command line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag_set.h"
#include "util/error.h"

namespace cli {

/// The flags one command accepts, pointing at the declared flags (so that
/// `changed` marks land there), in lookup order: nearer declarations first.
struct ParseSet {
  std::vector<Flag*> flags;

  Flag* lookup(std::string_view name) const;
  Flag* lookupShorthand(char c) const;
};

/// Sets the flags named in `args` and returns the other words in order.
/// Flags may stand anywhere; "--" ends them, a lone "-" is a word. Fails on
/// unknown flags, missing values and values the flag's type rejects.
util::Result<std::vector<std::string>> parseFlags(const ParseSet& set,
                                                  const std::vector<std::string>& args);

/// Index of the first word before any "--" that is neither a flag nor the
/// value of a known non-bool flag written as "--name value" or "-x value".
std::optional<std::size_t> firstWord(const ParseSet& set, const std::vector<std::string>& args);

}  // namespace cli
