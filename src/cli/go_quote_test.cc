/*
 * Checks the quoting functions against tables of input and expected text. Inputs spell out raw
 * bytes, so malformed UTF-8 can stand beside valid characters.
 */
#include "cli/go_quote.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(GoQuoteTest, Quote) {
  // The explicit length 4 keeps the leading NUL, at which a plain literal would end. Malformed
  // sequences, such as the overlong \xc0\xaf and the surrogate \xed\xa0\x80, are expected escaped
  // byte by byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xff|\xc0\xaf|\xed\xa0\x80|\xe3\x80", R"("\xff|\xc0\xaf|\xed\xa0\x80|\xe3\x80")"},
      {"caf\xc3\xa9 \xe3\x80\x81 \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe3\x80\x81 \xf0\x9f\x98\x80\""},
      {"\xc2\xa0\xc2\x85\xe2\x80\x8b\xef\xbb\xbf", R"("\u00a0\u0085\u200b\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(goQuote(in), want);
  }
}

TEST(GoQuoteTest, QuoteRune) {
  // 0xD800 is a surrogate, so the replacement character's bytes ef bf bd are expected.
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'v', "'v'"},        {U'\'', R"('\'')"},    {U'"', "'\"'"},
      {U'\\', R"('\\')"},   {0x01, R"('\x01')"},   {U'\n', R"('\n')"},
      {0xC3, "'\xc3\x83'"}, {0x85, R"('\u0085')"}, {0xD800, "'\xef\xbf\xbd'"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(goQuoteRune(in), want);
  }
}

TEST(GoQuoteTest, List) {
  // Quoting is chosen per item: in the last row two items need double quotes while the third keeps
  // back quotes.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "[]"},
      {{"reg"}, "[`reg`]"},
      {{"a b", "", "tab\there"}, "[`a b` `` `tab\there`]"},
      {{"a`b", "nl\n", "\x7f"}, "[\"a`b\" \"nl\\n\" \"\\x7f\"]"},
      {{"\xff", "\xef\xbb\xbf", "\xe3\x80\x81"}, "[\"\\xff\" \"\\ufeff\" `\xe3\x80\x81`]"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(goList(in), want);
  }
}

}  // namespace
}  // namespace cli
