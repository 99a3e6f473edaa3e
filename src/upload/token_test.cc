/*
 * Runs getKey over a table of tokens built on the spot, so that each bad one breaks a single layer
 * while the rest stays well formed. Good tokens must yield the exact key; bad ones must all give
 * the same error text.
 */
#include "upload/token.h"

#include <gtest/gtest.h>

#include "util/base64.h"

namespace upload {
namespace {

std::string policy(const std::string& json) { return util::base64Encode(json, util::Base64::Url); }

TEST(GetKeyTest, KeyFromScopeOrInvalidToken) {
  struct Case {
    std::string name;
    std::string token;
    std::string key;  // expected when ok
    bool ok;
  };
  // Chosen so that the padded URL-safe text holds "-" or "_" and "=".
  const std::string odd = policy(R"({"scope":"bkt:ü>?","deadline":10})");
  // Without such a digit both alphabets would encode this JSON alike, and the "standard alphabet"
  // case below would decode and return a key.
  ASSERT_NE(odd.find_first_of("-_"), std::string::npos);
  ASSERT_NE(odd.find('='), std::string::npos);
  // The unpadded case needs the key "kk": its JSON is 16 bytes, giving 22 digits, which is no
  // multiple of 4. With "k" the 15 bytes would give 20 digits with or without padding, and the
  // token would be accepted.
  std::vector<Case> cases = {
      {"plain", "ak:sig:" + policy(R"({"scope":"bucket:src/app.tar"})"), "src/app.tar", true},
      {"other members ignored, url alphabet", "ak:sig:" + odd, "ü>?", true},
      {"empty key piece", "ak:sig:" + policy(R"({"scope":"bucket:"})"), "", true},
      {"scope key matched ignoring case", "a:b:" + policy(R"({"Scope":"b:k"})"), "k", true},
      {"two pieces", "ak:" + policy(R"({"scope":"b:k"})"), "", false},
      {"four pieces", "ak:sig:" + policy(R"({"scope":"b:k"})") + ":x", "", false},
      {"not base64", "ak:sig:%%%", "", false},
      {"unpadded base64",
       "ak:sig:" + util::base64Encode(R"({"scope":"b:kk"})", util::Base64::RawUrl), "", false},
      {"standard alphabet", "ak:sig:" + util::base64Encode(R"({"scope":"bkt:ü>?","deadline":10})"),
       "", false},
      {"not JSON", "ak:sig:" + policy("scope=b:k"), "", false},
      {"JSON array", "ak:sig:" + policy(R"(["b:k"])"), "", false},
      {"no scope", "ak:sig:" + policy(R"({"deadline":1})"), "", false},
      {"scope not a string", "ak:sig:" + policy(R"({"scope":1})"), "", false},
      {"scope without colon", "ak:sig:" + policy(R"({"scope":"bucket"})"), "", false},
      {"scope with two colons", "ak:sig:" + policy(R"({"scope":"b:k:x"})"), "", false},
      {"empty token", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    util::Result<std::string> key = getKey(c.token);
    if (c.ok) {
      // Stops here on a failure, since value() is meaningful only for a good result.
      ASSERT_TRUE(key.ok()) << key.error().text();
      EXPECT_EQ(key.value(), c.key);
    } else {
      EXPECT_EQ(key.error().text(), "invalid token");
    }
  }
}

}  // namespace
}  // namespace upload
