/*
 * Checks that a request body can be captured in memory, read again after a rewind and still closed
 * through the body it came from. The tests drive newBody() with fake bodies and then look at what
 * the request holds, because a capture replaces req.body on success and also when a body of
 * undeclared length proves too large.
 */
#include "auth/seekable.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/fake_transport.h"

namespace auth::seekable {
namespace {

using http::testing::BodyState;
using http::testing::FakeBody;

TEST(Seekable, CapturedBodyIsRereadableAndClosesOriginal) {
  auto closes = std::make_shared<BodyState>();
  http::Request req;
  req.body = std::make_unique<FakeBody>("hello=world", util::Error(), closes);
  // A negative length counts as undeclared, so the capture reads until the body ends instead of up
  // to a known count.
  req.contentLength = -1;

  auto got = newBody(req);
  ASSERT_TRUE(got.ok()) << got.error().text();
  SeekableBody* body = got.value();
  EXPECT_EQ(req.body.get(), body);
  EXPECT_EQ(req.contentLength, -1);
  EXPECT_EQ(body->bytes(), "hello=world");

  auto first = http::readAll(*req.body);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value(), "hello=world");
  EXPECT_EQ(body->bytes(), "");
  body->seekStart();
  EXPECT_EQ(body->bytes(), "hello=world");

  // A second capture finds the body already re-readable.
  auto again = newBody(req);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), body);

  EXPECT_EQ(closes->closes, 0);
  req.body->close();
  EXPECT_EQ(closes->closes, 1);
}

TEST(Seekable, TooLargeUndeclaredBodyIsPutBackTogether) {
  auto closes = std::make_shared<BodyState>();
  // The capture gives up after MaxBodyLength + 1 bytes and leaves 9 in the fake body, so reading
  // the whole has to cross from the kept head into the rest.
  const std::string data(MaxBodyLength + 10, 'z');
  http::Request req;
  req.body = std::make_unique<FakeBody>(data, util::Error(), closes);
  req.contentLength = -1;

  auto got = newBody(req);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().get(), ErrTooLargeBody().get());
  EXPECT_EQ(got.error().text(), "too large body");

  auto all = http::readAll(*req.body);
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all.value() == data) << "body not whole: " << all.value().size() << " bytes";
  req.body->close();
  EXPECT_EQ(closes->closes, 1);
}

TEST(Seekable, Failures) {
  struct Case {
    const char* name;
    bool hasBody;
    int64_t contentLength;
    util::Error readErr;
    std::string want;
  };
  // Each body made below holds the 3 bytes of "abc", so a declared 100 ends in "unexpected EOF".
  // The 5 in the first row shows that a missing body is noticed before the length is looked at.
  const std::vector<Case> cases = {
      {"no body", false, 5, {}, "no body"},
      {"declared 0", true, 0, {}, "no body"},
      {"declared too large, nothing read", true, MaxBodyLength + 1, {}, "too large body"},
      {"read error", true, 100, util::Error::plain("connection reset"), "connection reset"},
      {"read error, undeclared", true, -1, util::Error::plain("connection reset"),
       "connection reset"},
      {"short body", true, 100, {}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request req;
    if (c.hasBody) {
      req.body = std::make_unique<FakeBody>("abc", c.readErr);
    }
    req.contentLength = c.contentLength;
    auto got = newBody(req);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.want);
    if (c.contentLength > MaxBodyLength) {
      auto untouched = http::readAll(*req.body);
      ASSERT_TRUE(untouched.ok());
      EXPECT_EQ(untouched.value(), "abc");
    }
  }
}

}  // namespace
}  // namespace auth::seekable
