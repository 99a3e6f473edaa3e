/*
 * Checks durationText against a table of nanosecond counts, from zero through the units to both
 * ends of the 64-bit range.
 */
#include "util/duration_text.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(DurationTextTest, Table) {
  using std::chrono::nanoseconds;
  // 999999999 stays in milliseconds because seconds start at 1000000000. The smallest value has a
  // magnitude one above the largest, hence ...808s against ...807s.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1100, "1.1µs"},
      {2200000, "2.2ms"},
      {1000000, "1ms"},
      {999999999, "999.999999ms"},
      {1000000000, "1s"},
      {45500000000, "45.5s"},
      {90700000000, "1m30.7s"},
      {120250000000, "2m0.25s"},
      {3603000000000, "1h0m3s"},
      {3600000000001, "1h0m0.000000001s"},
      {-1500, "-1.5µs"},
      {-61000000000, "-1m1s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, text] : cases) {
    EXPECT_EQ(durationText(nanoseconds(ns)), text) << ns;
  }
}

}  // namespace
}  // namespace util
