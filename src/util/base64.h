#pragma once
// Base64 of RFC 4648 in its two alphabets, with or without "=" padding.

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

/// The four base64 variants: alphabet (standard "+/" or URL-safe "-_") and
/// whether the text is padded with "=" to a multiple of 4.
enum class Base64 { Std, Url, RawStd, RawUrl };

/// `data` encoded in variant `enc`.
std::string base64Encode(std::string_view data, Base64 enc = Base64::Std);

/// The bytes encoded by `text` in variant `enc`. Fails on a character outside
/// the alphabet, on missing or misplaced padding (padded variants), on "="
/// in the raw variants, and on a length no encoder produces; the error names
/// the offset of the offending input byte.
Result<std::string> base64Decode(std::string_view text, Base64 enc = Base64::Std);

}  // namespace util
