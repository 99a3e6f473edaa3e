#pragma once
// ASCII case: header names, JSON member names and user answers compare and
// fold case byte by byte, whatever the locale.

#include <string>
#include <string_view>

namespace util {

/// True when `a` and `b` are equal ignoring ASCII case.
bool equalFold(std::string_view a, std::string_view b);

/// `s` with ASCII upper-case letters made lower-case.
std::string toLower(std::string_view s);

}  // namespace util
