#include "http/json_body.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/fake_transport.h"

namespace http {
namespace {

using testing::FakeBody;

// Replies at, just past and far past a bound, for both readers: nothing
// past the bound is kept, and the error says which bound it was.
TEST(ReplyBoundsTest, BodiesPastTheirBoundAreRefused) {
  const size_t limit = size_t{1} << 20;
  const std::string atLimit = "\"" + std::string(limit - 2, 'a') + "\"";
  struct Case {
    const char* what;
    std::string body;
    const char* wantError;  // empty: read whole
  };
  const Case cases[] = {
      {"exactly the bound", atLimit, ""},
      {"one byte past it", atLimit + " ", "reply body larger than 1 MiB"},
      {"far past it", std::string(4 * limit, ' '), "reply body larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBody all(c.body, {}, std::make_shared<testing::BodyState>(), 64 * 1024);
    util::Result<std::string> text = readAll(all, limit);
    if (*c.wantError == '\0') {
      ASSERT_TRUE(text.ok()) << text.error().text();
      EXPECT_EQ(text.value().size(), c.body.size());
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().text(), c.wantError);
    }
  }
  // The JSON reader stops at the value's end, so a value within the bound
  // followed by more bytes is no failure; a value that runs past it is.
  const Case json[] = {
      {"a value of exactly the bound", atLimit, ""},
      {"a value within it, blanks after", atLimit + std::string(limit, ' '), ""},
      {"a value running past it", "[" + std::string(2 * limit, '1'),
       "reply body larger than 1 MiB"},
  };
  for (const Case& c : json) {
    SCOPED_TRACE(c.what);
    FakeBody body(c.body, {}, std::make_shared<testing::BodyState>(), 64 * 1024);
    util::Result<nlohmann::json> v = decodeJsonBody(body, limit);
    if (*c.wantError == '\0') {
      ASSERT_TRUE(v.ok()) << v.error().text();
      EXPECT_EQ(v.value().get<std::string>().size(), limit - 2);
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().text(), c.wantError);
    }
  }
  EXPECT_EQ(replyTooLarge(1000).text(), "reply body larger than 1000 bytes");
}

}  // namespace
}  // namespace http
