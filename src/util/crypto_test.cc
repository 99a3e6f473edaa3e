#include "util/crypto.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace util {
namespace {

std::string hex(const std::string& raw) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

TEST(Crypto, Sha1KnownDigests) {
  struct Case {
    std::string data;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.substr(0, 8));
    auto got = sha1(c.data);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(hex(got.value()), c.want);
  }
}

TEST(Crypto, StreamingSha1MatchesOneShot) {
  Sha1 h;
  for (int i = 0; i < 1000; ++i) {
    h.update(std::string(1000, 'a'));
  }
  auto got = h.finish();
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(hex(got.value()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_FALSE(h.finish().ok());
}

// RFC 2202 test cases 1, 2 and 6 (a key longer than the block), an empty
// key, which an access-key login with an empty secret produces, and keys
// either side of the block size.
TEST(Crypto, HmacSha1KnownVectors) {
  struct Case {
    std::string key;
    std::string data;
    const char* want;
  };
  const std::vector<Case> cases = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
      // A key of exactly one block is used as it is; one byte more is hashed.
      {std::string(64, 'k'), "boundary", "5e1275463a41d0952f3e7119e31d13239308d15e"},
      {std::string(65, 'k'), "boundary", "a93bc751ff41dc20ad41849646d87560143d6014"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    auto got = hmacSha1(c.key, c.data);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(hex(got.value()), c.want);
  }
}

}  // namespace
}  // namespace util
