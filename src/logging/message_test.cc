/*
 * Checks how operands become message text: the two joins, the default texts, printf-style
 * formatting and the shortest form of a double. Operands go through toValue into Value arrays, as
 * they do in the line operations, and the finished strings are compared whole. Point plays the
 * part of a caller's own type. The last test takes std::to_chars as its reference, over chosen
 * edge values and pseudo-random ones.
 */
#include "logging/message.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace logging {
namespace {

struct Point {
  int x, y;
};
// toValue finds this by argument-dependent lookup, so it has to live in the same namespace as
// Point.
std::string toText(const Point& p) {
  std::string s = "(";
  s += std::to_string(p.x);
  s += ',';
  s += std::to_string(p.y);
  s += ')';
  return s;
}

// The Values may refer to the arguments, which live until the end of the calling expression; the
// joined string is built before that. At least one argument is needed, as an array can't have zero
// elements.
template <class... Args>
std::string plain(const Args&... args) {
  const Value v[] = {toValue(args)...};
  return plainJoin(v);
}

template <class... Args>
std::string spaced(const Args&... args) {
  const Value v[] = {toValue(args)...};
  return spacedJoin(v);
}

TEST(MessageTest, PlainJoinSpacesOnlyBetweenTwoNonStrings) {
  const std::string s = "s";
  EXPECT_EQ(plain("a", "b"), "ab");
  EXPECT_EQ(plain(1, 2), "1 2");
  EXPECT_EQ(plain("n=", 1, 2, "!"), "n=1 2!");
  // The 3 follows a string, so no space goes before it; 3 and the Point are both non-strings, so
  // one goes between them.
  EXPECT_EQ(plain(s, std::string_view("v"), 3, Point{1, 2}), "sv3 (1,2)");
  EXPECT_EQ(plain(true, 'c', 2.5), "true c 2.5");
}

TEST(MessageTest, SpacedJoinSeparatesAllAndEndsWithNewline) {
  EXPECT_EQ(spaced("a", "b", 3), "a b 3\n");
  EXPECT_EQ(spaced("only"), "only\n");
}

TEST(MessageTest, DefaultTexts) {
  const char* nullText = nullptr;
  const int* nullPtr = nullptr;
  enum Color { Red, Green };
  EXPECT_EQ(text(toValue(nullText)), "(null)");
  EXPECT_EQ(text(toValue(nullPtr)), "0x0");
  EXPECT_EQ(text(toValue(Green)), "1");
  EXPECT_EQ(text(toValue(-7LL)), "-7");
  EXPECT_EQ(text(toValue(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(text(toValue(0.1)), "0.1");
  EXPECT_EQ(text(toValue(false)), "false");
}

TEST(MessageTest, FormatFillsConversionsByOperandType) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::string name = "box";
  // %99999999d has eight width digits where six are allowed, so the marker is written, the width
  // dropped and 5 still printed. The text with the NUL byte needs its length of 3, because a
  // string made from the bare literal would end at the NUL.
  const std::vector<Case> cases = {
      {format("plain"), "plain"},
      {format("100%%"), "100%"},
      {format("%d items", 3), "3 items"},
      {format("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
      {format("%ld %llu %zu", 1L, 2ULL, size_t{3}), "1 2 3"},
      {format("%x %X %o", 255, 255u, 8), "ff FF 10"},
      {format("%c", 'A'), "A"},
      {format("%.2f %e %g", 3.14159, 1000.0, 0.5), "3.14 1.000000e+03 0.5"},
      {format("%f", 2), "2.000000"},
      {format("%s=%v", name, 7), "box=7"},
      {format("[%6s][%-6s][%.2s]", "ab", "ab", "abcdef"), "[    ab][ab    ][ab]"},
      {format("%s", Point{3, 4}), "(3,4)"},
      {format("%d", std::string(1, 'x') + "y"), "%!d(xy)"},
      {format("%s and %d"), "%!s(MISSING) and %!d(MISSING)"},
      {format("%d", 1, "two", 3), "1%!(EXTRA two, 3)"},
      {format("%y", 1), "%!y(1)"},
      {format("tail %"), "tail %!(NOVERB)"},
      {format("%99999999d", 5), "%!(BADWIDTH)5"},
      {format("%s", std::string("a\0b", 3)), std::string("a\0b", 3)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

// Floats print as std::to_chars prints them; the tool does without it only to
// keep the math library out of the process.
TEST(ShortestText, MatchesToChars) {
  // 100.0 gives "100", as "1e+02" is longer. At 0.001 the plain and exponent forms both take five
  // characters and plain wins; at 1e-4 "1e-04" beats "0.0001".
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.1,
                                0.5,
                                1.5,
                                100.0,
                                1e6,
                                1e-7,
                                1.5e-7,
                                123456.0,
                                1e21,
                                1e22,
                                1e23,
                                5e-324,
                                1e-5,
                                1e-4,
                                0.001,
                                1234567.0,
                                9007199254740993.0,
                                123456789012345678.0,
                                2.5e15,
                                1e15,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(),
                                -std::numeric_limits<double>::quiet_NaN()};
  // The fixed seed gives the same engine output on each run, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Any bit pattern: every magnitude and digit count.
    values.push_back(std::bit_cast<double>(rng()));
    // Short decimals, the usual case.
    values.push_back(static_cast<double>(rng() % 100000) / std::pow(10.0, rng() % 12));
  }
  for (double d : values) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    // to_chars writes no terminating NUL, so r.ptr marks the end. The bit pattern identifies the
    // failing value exactly, and ASSERT stops at the first mismatch.
    ASSERT_EQ(shortestText(d), std::string(buf, r.ptr)) << std::bit_cast<uint64_t>(d);
  }
}

}  // namespace
}  // namespace logging
