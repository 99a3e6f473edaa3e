/*
 * Turns a whole text into an int64 within the caller's bounds. The shape is checked before the
 * size, so malformed text is "not an integer" however long it is.
 */
#include "util/parse_int.h"

#include <algorithm>
#include <charconv>

namespace util {

Result<int64_t> parseInt(std::string_view text, int64_t min, int64_t max) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error::plain("not an integer");
  }
  // from_chars takes a leading '-' but not '+'.
  std::string_view num = text[0] == '+' ? digits : text;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // On overflow from_chars leaves v at 0, which could lie within [min, max], so ec must be tested
  // too.
  if (ec == std::errc::result_out_of_range || v < min || v > max) {
    return Error::plain("out of range");
  }
  if (ec != std::errc() || ptr != num.data() + num.size()) {
    return Error::plain("not an integer");
  }
  return v;
}

}  // namespace util
