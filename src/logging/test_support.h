#pragma once
// Helpers for the log tests.

#include <cstddef>
#include <string>

namespace logging::testing {

/// Width of "2006/01/02 15:04:05.000000" and of "2006/01/02 15:04:05".
inline constexpr size_t kStampMicros = 26;
inline constexpr size_t kStampSeconds = 19;

/// `s` with the decimal digits among the first `width` characters of each
/// line replaced by "0", so that lines starting with the current date and
/// time compare equal to e.g. "0000/00/00 00:00:00 text\n".
inline std::string maskStamps(std::string s, size_t width) {
  size_t col = 0;
  for (char& c : s) {
    if (c == '\n') {
      col = 0;
      continue;
    }
    if (col++ < width && c >= '0' && c <= '9') {
      c = '0';
    }
  }
  return s;
}

}  // namespace logging::testing
