#include "util/ascii.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equalFold("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equalFold("", ""));
  EXPECT_FALSE(equalFold("abc", "abcd"));
  EXPECT_FALSE(equalFold("[", "{"));                // 0x5b and 0x7b differ by the case bit only
  EXPECT_FALSE(equalFold("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
  EXPECT_EQ(toLower("MiXeD 123 \xC3\x89"), "mixed 123 \xC3\x89");
}

}  // namespace
}  // namespace util
