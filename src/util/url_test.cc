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

TEST(Url, ParseErrorsMaskThePassword) {
  struct Case {
    const char* url;
    const char* want;
  };
  for (const Case& c : {
           Case{"http://u:s3cr3t@h/%zz",
                "parse \"http://u:***@h/%zz\": invalid URL escape \"%zz\""},
           Case{"http://u:s3cr3t@h/\x01",
                "parse \"http://u:***@h/\x01\": invalid control character in URL"},
           Case{"u:s3cr3t@h/x", "parse \"u:***@h/x\": missing protocol scheme"},
       }) {
    SCOPED_TRACE(c.url);
    auto u = parseUrl(c.url);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().text(), c.want);
  }
}

TEST(Url, RedactAndHost) {
  EXPECT_EQ(redactUrl("https://u:p@h:1/a?b@c"), "https://u:***@h:1/a?b@c");
  EXPECT_EQ(redactUrl("https://u@h/a:b@c"), "https://u@h/a:b@c");
  EXPECT_EQ(redactUrl("https://h/p"), "https://h/p");
  EXPECT_EQ(urlHost("https://u:p@h:1/a"), "h:1");
  EXPECT_EQ(urlHost("http://127.0.0.1:80?x"), "127.0.0.1:80");
}

TEST(Url, Endpoint) {
  struct EndpointCase {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
  } cases[] = {
      {"HTTPS://U:p@Hub.Example/a", true, "https", "hub.example", 443},
      {"http://h", true, "http", "h", 80},
      {"http://h:8080/x", true, "http", "h", 8080},
      {"http://[::1]:9/x", true, "http", "::1", 9},
      {"http://[::1]/x", true, "http", "::1", 80},
      {"http://h:0/", true, "http", "h", -1},
      {"http://h:http/", true, "http", "h", -1},
      {"http://[::1/x", false, "", "", 0},
      {"h:80/x", false, "", "", 0},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<Endpoint> e = urlEndpoint(c.url);
    ASSERT_EQ(e.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(e->scheme, c.scheme);
      EXPECT_EQ(e->host, c.host);
      EXPECT_EQ(e->port, c.port);
    }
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
