#pragma once
// The one reading of decimal integers in texts.

#include <cstdint>
#include <limits>
#include <string_view>

#include "util/error.h"

namespace util {

/// The whole of `text` as a decimal integer: an optional "+" or "-", then
/// digits, nothing else. Fails with "not an integer", or with "out of range"
/// when the value lies outside [min, max].
Result<int64_t> parseInt(std::string_view text, int64_t min = std::numeric_limits<int64_t>::min(),
                         int64_t max = std::numeric_limits<int64_t>::max());

}  // namespace util
