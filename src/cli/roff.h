#pragma once
// Escaping of text for roff manual pages (man(7)).

#include <string>
#include <string_view>

namespace cli {

/// `text` (one line) safe inside a roff text line or a quoted macro
/// argument: backslashes, quotes and accents escaped, non-ASCII characters as
/// \[uXXXX], control characters dropped, tabs as blanks. With `minus`,
/// hyphens become \- (for options and command names).
std::string roffEscape(std::string_view text, bool minus = false);

/// Multi-line `text` as roff input lines (each ending in "\n") that keep its
/// line breaks, empty lines and leading blanks in filled output.
std::string roffBlock(std::string_view text);

}  // namespace cli
