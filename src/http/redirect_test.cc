#include "http/redirect.h"

#include <string>

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(RedirectTest, OnlyTheStatusesThatMoveARequest) {
  for (int status : {301, 302, 303, 307, 308}) {
    EXPECT_TRUE(isRedirect(status)) << status;
  }
  for (int status : {200, 300, 304, 305, 306, 309, 400}) {
    EXPECT_FALSE(isRedirect(status)) << status;
  }
}

TEST(RedirectTest, SentAgainOnlyBy307And308ToTheSameServerWithABodyThatStartsOver) {
  const std::string notAgain = "; it is not sent again as another method";
  const std::string otherServer = "; it is only sent again to the same host and port";
  const std::string noBody = "; its body cannot be sent again";
  struct Case {
    int status;
    std::string from;
    std::string to;
    bool rewinds;
    std::string want;  // "" = sent again; else the end of the error
  } cases[] = {
      {307, "http://up.example/", "http://up.example/other?x=1", true, ""},
      {308, "http://up.example:8080/a", "http://UP.example:8080/b", true, ""},
      {307, "http://up.example/", "https://up.example/", true, ""},
      {308, "http://up.example:8080/", "https://up.example:8080/", true, ""},
      {307, "https://up.example/", "https://up.example:443/", true, ""},
      {307, "http://[::1]:80/", "http://[::1]/", true, ""},
      {301, "http://up.example/", "https://up.example/", true, notAgain},
      {302, "http://up.example/", "http://up.example/", true, notAgain},
      {303, "http://up.example/", "http://up.example/done", true, notAgain},
      {307, "https://up.example/", "http://up.example/", true, otherServer},
      {307, "http://up.example/", "http://up.example:8080/", true, otherServer},
      {307, "http://up.example:8080/", "https://up.example/", true, otherServer},
      {308, "http://up.example/", "http://www.up.example/", true, otherServer},
      {307, "http://up.example/", "http://evil.example/?up.example", true, otherServer},
      {307, "http://up.example/", "http://up.example@evil.example/", true, otherServer},
      {307, "http://[::1]:8080/", "http://[::2]:8080/", true, otherServer},
      {307, "http://up.example/", "http://up.example/", false, noBody},
  };
  for (const Case& c : cases) {
    util::Error err = checkRedirect("POST", c.status, c.from, c.to, c.rewinds);
    std::string got = err ? err.text() : "";
    SCOPED_TRACE(std::to_string(c.status) + " " + c.from + " -> " + c.to);
    if (c.want.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got.substr(got.size() - std::min(got.size(), c.want.size())), c.want);
    }
  }
}

TEST(RedirectTest, ErrorNamesStatusAndLocationWithoutItsPassword) {
  util::Error err = checkRedirect("PUT", 302, "http://up.example/",
                                  "https://user:s3cret@up.example/\x1b[2Jx", true);
  EXPECT_EQ(err.text(),
            "302 Found: the PUT was redirected to \"https://user:***@up.example/\\x1b[2Jx\"; it is "
            "not sent again as another method");
  err = checkRedirect("POST", 308, "http://up.example/", "http://other.example/", true);
  EXPECT_EQ(err.text(),
            "308 Permanent Redirect: the POST was redirected to \"http://other.example/\"; it is "
            "only sent again to the same host and port");
}

}  // namespace
}  // namespace http
