/*
 * Trims by locating the outermost non-blank characters and copying what they enclose.
 */
#include "cli/text.h"

namespace cli {
namespace {

constexpr std::string_view blanks = " \t\n\r\v\f";

}  // namespace

std::string trimSpace(std::string_view s) {
  const std::size_t b = s.find_first_not_of(blanks);
  // Text of blanks alone must leave here, since substr throws for npos.
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

std::string trimRight(std::string_view s) {
  const std::size_t e = s.find_last_not_of(blanks);
  return e == std::string_view::npos ? "" : std::string(s.substr(0, e + 1));
}

}  // namespace cli
