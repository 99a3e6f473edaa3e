/*
 * Runs parseInt over a table of texts and bounds, comparing the error text and, on success, the
 * value. The rows cover signs, leading zeros, both int64 limits, narrower ranges and malformed
 * input.
 */
#include "util/parse_int.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(ParseInt, WholeTextSignAndDigitsWithinRange) {
  struct Case {
    std::string text;
    int64_t min;
    int64_t max;
    int64_t want;
    // Empty means the parse must succeed; want is not looked at in rows that expect an error.
    std::string err;
  } cases[] = {
      {"0", INT64_MIN, INT64_MAX, 0, ""},
      {"+42", INT64_MIN, INT64_MAX, 42, ""},
      {"-42", INT64_MIN, INT64_MAX, -42, ""},
      {"007", INT64_MIN, INT64_MAX, 7, ""},
      {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN, ""},
      {"9223372036854775808", INT64_MIN, INT64_MAX, 0, "out of range"},
      {"2147483647", INT_MIN, INT_MAX, INT_MAX, ""},
      {"2147483648", INT_MIN, INT_MAX, 0, "out of range"},
      {"-2147483649", INT_MIN, INT_MAX, 0, "out of range"},
      {"-1", 0, 10, 0, "out of range"},
      {"", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {"+", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {"-", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {"+-1", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {" 1", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {"1 ", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {"1e3", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {"0x10", INT64_MIN, INT64_MAX, 0, "not an integer"},
      {"99999999999999999999a", INT64_MIN, INT64_MAX, 0, "not an integer"},
  };
  // The last row has too many digits for int64 and also a trailing letter: the letter decides,
  // giving "not an integer" rather than "out of range".
  for (const Case& c : cases) {
    Result<int64_t> r = parseInt(c.text, c.min, c.max);
    EXPECT_EQ(r.error().text(), c.err) << "'" << c.text << "'";
    if (r.ok()) {
      EXPECT_EQ(r.value(), c.want) << "'" << c.text << "'";
    }
  }
}

}  // namespace
}  // namespace util
