#include "util/url.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Url, ParsesPiecesAndDecodesPath) {
  auto u = parseUrl("https://Hub.example:8080/v1/velk/a%20b?x=1&y=%2F#frag");
  ASSERT_TRUE(u.ok()) << u.error().text();
  EXPECT_EQ(u.value().scheme, "https");
  EXPECT_EQ(u.value().host, "Hub.example:8080");
  EXPECT_EQ(u.value().rawPath, "/v1/velk/a%20b");
  EXPECT_EQ(u.value().path, "/v1/velk/a b");
  EXPECT_EQ(u.value().rawQuery, "x=1&y=%2F");
  EXPECT_EQ(u.value().fragment, "frag");
}

TEST(Url, RejectsBadInput) {
  for (const char* bad :
       {"no-scheme/path", "http:///path", "http://h/%zz", "http://h/%2", "http://h/\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseUrl(bad).ok());
  }
}

TEST(Url, EscapesAndForms) {
  EXPECT_EQ(queryEscape("a b+c/é~"), "a+b%2Bc%2F%C3%A9~");
  EXPECT_EQ(pathEscape("a b"), "a%20b");
  EXPECT_EQ(encodeForm({{"velk", {"x"}}, {"acl_mode", {"2"}}, {"desc", {"new text"}}}),
            "acl_mode=2&desc=new+text&velk=x");
  EXPECT_EQ(encodeForm({{"versions", {"3", "5"}}}), "versions=3&versions=5");
  EXPECT_EQ(encodeForm({}), "");
}

}  // namespace
}  // namespace util
