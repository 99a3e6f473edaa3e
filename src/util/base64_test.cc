/*
 * Checks the codec three ways: fixed pairs in both directions, malformed texts with their exact
 * error, and round trips over all byte values. The first two share one case type.
 */
#include "util/base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace util {
namespace {

struct Base64Case {
  // In the table of malformed texts this holds the expected error message instead.
  std::string data;
  Base64 enc;
  std::string text;
};

TEST(Base64Test, EncodesAndDecodesEveryVariant) {
  const std::vector<Base64Case> cases = {
      {"", Base64::Std, ""},
      {"f", Base64::Std, "Zg=="},
      {"fo", Base64::Std, "Zm8="},
      {"foo", Base64::Std, "Zm9v"},
      {"foob", Base64::Std, "Zm9vYg=="},
      {"fooba", Base64::Std, "Zm9vYmE="},
      {"foobar", Base64::Std, "Zm9vYmFy"},
      {"f", Base64::RawStd, "Zg"},
      {"fo", Base64::RawStd, "Zm8"},
      {"foobar", Base64::RawStd, "Zm9vYmFy"},
      // Bytes 0xfb 0xff select the two alphabet-specific digits.
      {"\xfb\xff", Base64::Std, "+/8="},
      {"\xfb\xff", Base64::Url, "-_8="},
      {"\xfb\xff", Base64::RawUrl, "-_8"},
      {std::string("\0\x01\x02", 3), Base64::Url, "AAEC"},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Encode(c.data, c.enc), c.text);
    Result<std::string> back = base64Decode(c.text, c.enc);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back.value(), c.data);
  }
}

// The offset depends on which check fails: a padded text whose length is no multiple of 4 reports
// its length, an impossible digit count reports the last digit, and a foreign character reports
// its own position. So "+/8" gives 3 and "Zm9vY" gives 4.
TEST(Base64Test, RejectsMalformedText) {
  const std::vector<Base64Case> cases = {
      {"illegal base64 data at input byte 3", Base64::Std, "+/8"},       // padding missing
      {"illegal base64 data at input byte 2", Base64::Std, "Zg=g"},      // "=" inside
      {"illegal base64 data at input byte 1", Base64::Std, "Z==="},      // too much padding
      {"illegal base64 data at input byte 0", Base64::Url, "+/8="},      // other alphabet
      {"illegal base64 data at input byte 0", Base64::Std, "-_8="},      // other alphabet
      {"illegal base64 data at input byte 2", Base64::RawStd, "Zg=="},   // raw takes no "="
      {"illegal base64 data at input byte 4", Base64::RawUrl, "Zm9vY"},  // impossible length
      {"illegal base64 data at input byte 3", Base64::Std, "Zm9 "},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> r = base64Decode(c.text, c.enc);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.data);
  }
}

TEST(Base64Test, RoundTripsAllByteValues) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    // The cast makes values above 127 negative where char is signed, so the codec's own casts to
    // uint8_t are exercised too.
    all += static_cast<char>(i);
  }
  for (Base64 enc : {Base64::Std, Base64::Url, Base64::RawStd, Base64::RawUrl}) {
    // Lengths 250 to 256 cover each remainder modulo 3, hence no, one and two padding characters.
    for (size_t len = 250; len <= all.size(); ++len) {
      // Takes the last len bytes, so each input ends in 0xff and only the full length includes
      // byte 0.
      const std::string data = all.substr(256 - len);
      Result<std::string> back = base64Decode(base64Encode(data, enc), enc);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back.value(), data);
    }
  }
}

}  // namespace
}  // namespace util
