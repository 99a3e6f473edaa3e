#pragma once
// Small text helpers shared by the help and man page renderers.

#include <string>
#include <string_view>

namespace cli {

/// `s` without leading and trailing blanks, tabs and line breaks.
std::string trimSpace(std::string_view s);
/// `s` without trailing blanks, tabs and line breaks.
std::string trimRight(std::string_view s);

}  // namespace cli
