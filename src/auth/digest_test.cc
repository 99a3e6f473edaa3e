/*
 * Sends requests through the signing transport into a fake inner transport that records them, so
 * both the Authorization header and what actually goes out can be compared with the expected
 * values. The table test recomputes each signature from the text that should have been signed,
 * using the same HMAC and base64 helpers as the signer. The known-signature test pins literal
 * results instead, so a mistake in those shared helpers still shows. The last two tests cover the
 * closing of a captured body and the passing on of an inner transport's error.
 */
#include "auth/digest.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/fake_transport.h"
#include "util/base64.h"
#include "util/crypto.h"

namespace auth::digest {
namespace {

using http::testing::BodyState;
using http::testing::failingWith;
using http::testing::FakeBody;
using http::testing::FakeTransport;
using http::testing::replyWith;

const std::string Form = "application/x-www-form-urlencoded";
// 16 MiB on purpose: a body that must be signed in pieces.
const std::string Big(16777216, 'x');  // NOLINT(bugprone-string-constructor)

// Gives the whole header value for a text to be signed. The key and the "AK" prefix must match the
// Mac that the table test builds, or every successful case fails.
std::string expectedAuth(const std::string& signedText) {
  auto mac = util::hmacSha1("secret-key", signedText);
  return "Vexa AK:" + util::base64Encode(mac.value(), util::Base64::Url);
}

// One request and its outcome: either `wantText` is what was signed and the request went out, or
// `wantErr` is set and nothing was sent.
struct DigestCase {
  const char* name;
  std::string method;
  std::string url;
  // Added in this order. The first value decides whether the body is signed, as the two cases with
  // a second type show.
  std::vector<std::string> contentTypes;
  bool hasBody;
  std::string body;
  // -1 stands for an undeclared length, where the body is read to its end; 0 together with a body
  // is an error when that body has to be signed.
  int64_t contentLength;
  std::string wantText;  // what is signed; unused when wantErr is set
  std::string wantErr;
};

TEST(Digest, SignsPathQueryAndFormBodies) {
  const std::vector<DigestCase> cases = {
      {"query", "GET", "http://h/v1/velk/x?a=1&b=2", {}, false, "", 0, "/v1/velk/x?a=1&b=2\n", ""},
      {"empty query", "GET", "http://h/p?", {}, false, "", 0, "/p\n", ""},
      {"no query, fragment", "GET", "http://h/p#frag", {}, false, "", 0, "/p\n", ""},
      {"query raw, fragment dropped",
       "GET",
       "http://h:9/p?x=%2F+y&a=1#f",
       {},
       false,
       "",
       0,
       "/p?x=%2F+y&a=1\n",
       ""},
      {"escaped path", "GET", "http://h/v1/a%20b", {}, false, "", 0, "/v1/a b\n", ""},
      {"form body", "POST", "http://h/p", {Form}, true, "a=1&b=2", 7, "/p\na=1&b=2", ""},
      {"form body, undeclared length",
       "POST",
       "http://h/p",
       {Form},
       true,
       "a=1",
       -1,
       "/p\na=1",
       ""},
      {"form first of two types",
       "POST",
       "http://h/p",
       {Form, "text/plain"},
       true,
       "a=1",
       3,
       "/p\na=1",
       ""},
      {"form second of two types",
       "POST",
       "http://h/p",
       {"text/plain", Form},
       true,
       "a=1",
       3,
       "/p\n",
       ""},
      {"form with charset",
       "POST",
       "http://h/p",
       {Form + "; charset=utf-8"},
       true,
       "a=1",
       3,
       "/p\n",
       ""},
      {"json body", "POST", "http://h/p", {"application/json"}, true, "{}", 2, "/p\n", ""},
      {"form type, no body", "POST", "http://h/p", {Form}, false, "", 0, "/p\n", ""},
      {"form, declared length 0", "POST", "http://h/p", {Form}, true, "a=1", 0, "", "no body"},
      {"form, shorter than declared",
       "POST",
       "http://h/p",
       {Form},
       true,
       "a=1",
       5,
       "",
       "unexpected EOF"},
      {"form of 16 MiB", "POST", "http://h/p", {Form}, true, Big, 16777216, "/p\n" + Big, ""},
      {"form of 16 MiB + 1",
       "POST",
       "http://h/p",
       {Form},
       true,
       Big + "x",
       16777217,
       "",
       "too large body"},
      {"undeclared 16 MiB", "POST", "http://h/p", {Form}, true, Big, -1, "/p\n" + Big, ""},
      {"undeclared 16 MiB + 1",
       "POST",
       "http://h/p",
       {Form},
       true,
       Big + "x",
       -1,
       "",
       "too large body"},
      {"bad url", "GET", "http://h/%zz", {}, false, "", 0, "", "parse \"http://h/%zz\""},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeTransport>();
    fake->push({});
    Transport t(Mac{"AK", "secret-key"}, fake);
    http::Request req;
    req.method = c.method;
    req.url = c.url;
    for (const std::string& ct : c.contentTypes) {
      // Uses `add` because the cases with two types need both values kept, in order.
      req.header.add("Content-Type", ct);
    }
    // An Authorization value from an earlier use must be replaced, not joined by a second one; the
    // check of the sent values below expects exactly one.
    req.header.set("Authorization", "Bearer stale");
    if (c.hasBody) {
      req.body = std::make_unique<FakeBody>(c.body);
    }
    // Set independently of the body's real size, so a case can declare too little (0 for "a=1"),
    // too much (5 for "a=1") or nothing (-1).
    req.contentLength = c.contentLength;

    auto resp = t.roundTrip(req);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(resp.ok());
      // Only the start is compared, so a case may give just the opening of a longer error text.
      EXPECT_EQ(resp.error().text().substr(0, c.wantErr.size()), c.wantErr);
      // A request that cannot be signed must not leave at all, not even unsigned.
      EXPECT_TRUE(fake->requests.empty());
      continue;
    }
    ASSERT_TRUE(resp.ok()) << resp.error().text();
    ASSERT_EQ(fake->requests.size(), 1u);
    const auto& sent = fake->requests[0];
    EXPECT_EQ(sent.header.values("Authorization"),
              std::vector<std::string>{expectedAuth(c.wantText)});
    // Capturing the body must not alter the declared length: -1 is still -1 when the request goes
    // out.
    EXPECT_EQ(sent.contentLength, c.contentLength);
    EXPECT_EQ(sent.hasBody, c.hasBody);
    // EXPECT_EQ would print both bodies on a mismatch, up to 16 MiB each.
    EXPECT_TRUE(sent.body == c.body) << "inner transport got a different body";
  }
}

// Fixed values guard the alphabet and padding of the signature; the second
// also shows the decoded path next to a signed form body.
TEST(Digest, KnownSignatures) {
  struct Known {
    std::string url;
    std::string body;
    const char* want;
  };
  const std::vector<Known> cases = {
      {"https://hub.example/v1/velk/x?a=1&b=2", "", "AK:zjU1lK6nmToo50K5rKG_cGB8uSk="},
      {"https://hub.example/v1/velk/a%20b", "velk=a+b&x=%2F", "AK:Z9s4qB1CbiXd4meQ4yzr2XZa5UA="},
  };
  for (const Known& k : cases) {
    SCOPED_TRACE(k.url);
    http::Request req;
    req.url = k.url;
    // signRequest is called directly, so this flag alone decides whether the body is signed; no
    // Content-Type is needed here.
    bool incbody = !k.body.empty();
    if (incbody) {
      req.body = std::make_unique<FakeBody>(k.body);
      req.contentLength = static_cast<int64_t>(k.body.size());
    }
    auto token = Mac{"AK", "secret-key"}.signRequest(req, incbody);
    ASSERT_TRUE(token.ok()) << token.error().text();
    EXPECT_EQ(token.value(), k.want);
    // HMAC-SHA1 yields 20 bytes, which padded base64 turns into 7 groups of 4 characters, 28 in
    // all, the last group ending in one "=".
    EXPECT_EQ(token.value().size(), std::string("AK:").size() + 28);
  }
}

TEST(Digest, SendsCapturedBodyAndClosesOriginal) {
  auto fake = std::make_shared<FakeTransport>();
  fake->push({});
  Transport t(Mac{"AK", "secret-key"}, fake);
  // Shared with the body, so the count can still be read after the request and its body have been
  // handed on.
  auto closes = std::make_shared<BodyState>();
  http::Request req;
  req.method = "POST";
  req.url = "http://h/p";
  req.header.set("Content-Type", Form);
  req.body = std::make_unique<FakeBody>("a=1", util::Error(), closes);
  req.contentLength = 3;
  ASSERT_TRUE(t.roundTrip(req).ok());
  // The captured body went out whole, and closing it once sent (as every
  // transport does) closed the original, once.
  EXPECT_EQ(fake->requests.at(0).body, "a=1");
  EXPECT_EQ(closes->closes, 1);
}

// Signing needs only the URL here, so a request without a method or body still reaches the inner
// transport, whose error must come back with its text unchanged.
TEST(Digest, InnerErrorIsReturned) {
  auto fake = std::make_shared<FakeTransport>();
  fake->push(failingWith(util::Error::plain("connection refused")));
  Transport t(Mac{"AK", "secret-key"}, fake);
  http::Request req;
  req.url = "http://h/p";
  auto resp = t.roundTrip(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().text(), "connection refused");
}

}  // namespace
}  // namespace auth::digest
