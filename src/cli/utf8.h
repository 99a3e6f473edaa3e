#pragma once
// UTF-8 decoding as the quoting and roff helpers need it.

#include <cstddef>
#include <string_view>

namespace cli {

struct DecodedRune {
  char32_t rune = 0;  ///< U+FFFD when `valid` is false
  std::size_t size = 0;
  bool valid = false;
};

/// Decodes the first character of non-empty `s`. Invalid, overlong and
/// surrogate sequences come back as one invalid byte (size 1).
DecodedRune decodeRune(std::string_view s);

/// Appends the UTF-8 encoding of `r` (a valid scalar value) to `out`.
void appendRune(std::string& out, char32_t r);

}  // namespace cli
