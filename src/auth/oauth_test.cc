/*
 * Exercises the password grant, the refresh and the token's JSON form against a fake transport and
 * a settable clock, without a network. Replies are queued with push and used up in order, while
 * the requests sent are recorded in fake->requests. A Transport keeps the fake it was built with,
 * so a test that replaces `fake` must do so before makeTransport() or loggedIn(). The Token tests
 * at the end need neither clock nor transport and use no fixture.
 */
#include "auth/oauth.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/fake_transport.h"
#include "util/time_source.h"

namespace auth::oauth {
namespace {

using http::testing::failingWith;
using http::testing::FakeReply;
using http::testing::FakeTransport;
using http::testing::replyWith;
using http::testing::SeenRequest;

// Keys of an encoded form, in order; values are left out because they hold
// the password and the client secret.
std::vector<std::string> formKeys(const std::string& body) {
  // For "a=1&b=2" the first pass cuts "a=1" and stores "a", then start becomes 4 and the rest
  // gives "b". Because the loop also runs at start == size, an empty body yields one empty key and
  // a trailing '&' adds one, so neither goes unnoticed in a comparison.
  std::vector<std::string> keys;
  size_t start = 0;
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string pair =
        body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    keys.push_back(pair.substr(0, pair.find('=')));
    if (amp == std::string::npos) {
      break;
    }
    start = amp + 1;
  }
  return keys;
}

class OAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures `this` and reads `now` at each call, so a test moves time simply by
    // assigning to `now`.
    clock_.emplace(util::TimeSource{
        [this] { return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(now)); },
        nullptr});
  }
  // Ends the override while the fixture is still whole, since the clock's lambda reads one of its
  // members.
  void TearDown() override { clock_.reset(); }

  // Starts without a token, so a token found later can only come from the exchange or setToken.
  // The config is shared, not copied: a change made through `config` reaches the transport.
  std::shared_ptr<Transport> makeTransport() {
    return std::make_shared<Transport>(config, nullptr, fake);
  }

  // Logs in with a reply that expires in an hour.
  std::shared_ptr<Transport> loggedIn() {
    // Leaves the transport with at1, rt1, uid 7 and an expiry of now + 3600, values the refresh
    // tests rely on.
    auto t = makeTransport();
    fake->push(replyWith(
        200,
        R"({"access_token":"at1","refresh_token":"rt1","expires_in":3600,"uid":7,"ssid":"s1"})"));
    auto ex = t->exchangeByPassword("u@x", "pw");
    // An ASSERT macro cannot be used here, because it returns void from a function that returns a
    // value.
    EXPECT_EQ(ex.status.code, 200);
    // Forgets the login request, so that callers count only what they send themselves.
    fake->requests.clear();
    return t;
  }

  // Compares only the form's keys, which keeps the password and client secret out of failure
  // output.
  void expectTokenRequest(const SeenRequest& s, const std::vector<std::string>& keys) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.url, "https://acc.example/oauth2/token");
    EXPECT_EQ(s.header.values("Content-Type"),
              std::vector<std::string>{"application/x-www-form-urlencoded"});
    // A token request goes straight to the inner transport and so must not pick up the bearer
    // header that roundTrip adds.
    EXPECT_FALSE(s.header.has("Authorization"));
    EXPECT_EQ(s.contentLength, static_cast<int64_t>(s.body.size()));
    EXPECT_EQ(formKeys(s.body), keys);
  }

  // A fixed start makes expiries exact: a 3600 second lifetime ends at 1700003600.
  int64_t now = 1700000000;
  // Filled by position, so a member inserted into Config shifts these strings. The three empty
  // ones at the end are tokenUrlError, redirectUrl and agent; an empty tokenUrlError is needed for
  // a request to be sent at all.
  std::shared_ptr<Config> config = std::make_shared<Config>(
      Config{"cid", "csecret", "Scope", "", "https://acc.example/oauth2/token", "", "", ""});
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();

 private:
  // Optional, so that the override can begin in SetUp and end in TearDown instead of following the
  // fixture's construction.
  std::optional<util::ScopedTimeSource> clock_;
};

// Listed alphabetically, the order of the encoded form, although updateToken adds the client_
// entries after the others.
const std::vector<std::string> PasswordKeys = {"client_id", "client_secret", "grant_type",
                                               "password",  "scope",         "username"};
const std::vector<std::string> RefreshKeys = {"client_id", "client_secret", "grant_type",
                                              "refresh_token"};

// The input sits on the edges: uid is the largest uint32, "extra" is an unknown member to be
// ignored, and the password needs escaping, its space becoming '+' and its '&' becoming %26 so
// that it cannot split the form.
TEST_F(OAuthTest, PasswordGrant) {
  auto t = makeTransport();
  fake->push(replyWith(
      200,
      R"({"access_token":"at1","refresh_token":"rt1","expires_in":3600,"uid":4294967295,"ssid":"s1","extra":[1]})"));
  auto ex = t->exchangeByPassword("u@x.com", "p w&");

  EXPECT_EQ(ex.status.code, 200);
  EXPECT_FALSE(ex.status.err);
  ASSERT_EQ(fake->requests.size(), 1u);
  expectTokenRequest(fake->requests[0], PasswordKeys);
  EXPECT_FALSE(fake->requests[0].header.has("User-Agent"));
  // EXPECT_TRUE on the comparison keeps the body actually sent out of the failure text; EXPECT_EQ
  // would print it.
  EXPECT_TRUE(fake->requests[0].body ==
              "client_id=cid&client_secret=csecret&grant_type=password&password=p+w%26"
              "&scope=Scope&username=u%40x.com")
      << "password form differs";
  EXPECT_EQ(fake->replyBodyCloses(), 1);

  ASSERT_TRUE(ex.token);
  // Compares pointers: the transport must hold the very object it returned, not an equal copy.
  EXPECT_EQ(t->token(), ex.token);
  EXPECT_EQ(ex.token->accessToken, "at1");
  EXPECT_EQ(ex.token->refreshToken, "rt1");
  EXPECT_EQ(ex.token->tokenExpiry, now + 3600);
  EXPECT_EQ(ex.token->uid, 4294967295u);
  EXPECT_EQ(ex.token->ssid, "s1");
}

TEST_F(OAuthTest, AgentSetsUserAgent) {
  config->agent = "zvelkctl-test";
  auto t = makeTransport();
  // "{}" makes this login fail for want of an access token, which does not matter here: the header
  // is set before the reply arrives.
  fake->push(replyWith(200, "{}", "200 OK"));
  t->exchangeByPassword("u@x", "pw");
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].header.get("User-Agent"), "zvelkctl-test");
}

TEST_F(OAuthTest, ExchangeCodes) {
  // status 0: the round trip fails with `body` as its error.
  struct Case {
    const char* name;
    int status;
    const char* statusText;
    const char* body;
    int wantCode;
    const char* wantErr;  // prefix; "" for success
  };
  // A 200 reply that cannot be used gives 9998. Other statuses give error_code if it decodes to a
  // non-zero number, else the HTTP status: 401 with 4001 yields 4001, while 403 with "x" leaves
  // the field at 0 and yields 403. The uid 4294967296 is one more than uint32 can hold.
  const std::vector<Case> cases = {
      {"success", 200, "200 OK", R"({"access_token":"a"})", 200, ""},
      {"send error", 0, "", "dial tcp: connection refused", 0, "dial tcp: connection refused"},
      {"200 not json", 200, "200 OK", "<html>", 9998, "parse error at line 1, column 1"},
      {"200 not an object", 200, "200 OK", "[]", 9998,
       "json: cannot decode array into value of type object"},
      {"200 wrong type", 200, "200 OK", R"({"uid":"7"})", 9998,
       "json: cannot decode string into field \"uid\""},
      {"200 uid out of range", 200, "200 OK", R"({"uid":4294967296})", 9998,
       "json: cannot decode number 4294967296 into field \"uid\""},
      {"200 empty object", 200, "200 OK", "{}", 9998,
       "oauth2: server response missing access_token"},
      {"200 null", 200, "200 OK", "null", 9998, "oauth2: server response missing access_token"},
      {"200 empty access token", 200, "200 OK", R"({"access_token":"","refresh_token":"r"})", 9998,
       "oauth2: server response missing access_token"},
      {"401 error", 401, "401 Unauthorized", R"({"error":"bad password"})", 401, "bad password"},
      {"401 error and code", 401, "401 Unauthorized",
       R"({"error":"bad password","error_code":4001,"error_description":"d"})", 4001,
       "bad password"},
      {"error code of wrong type", 403, "403 Forbidden", R"({"error":"no","error_code":"x"})", 403,
       "no"},
      {"502 empty", 502, "502 Bad Gateway", "", 502, "invalid response: 502 Bad Gateway"},
      {"502 not json", 502, "502 Bad Gateway", "oops", 502, "invalid response: 502 Bad Gateway"},
      {"400 code only", 400, "400 Bad Request", R"({"error_code":4002})", 4002,
       "invalid response: 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake per case starts with an empty queue and zero counts, and must exist before
    // makeTransport() hands it on.
    fake = std::make_shared<FakeTransport>();
    if (c.status == 0) {
      fake->push(failingWith(util::Error::plain(c.body)));
    } else {
      fake->push(replyWith(c.status, c.body, c.statusText));
    }
    auto t = makeTransport();

    auto ex = t->exchangeByPassword("u@x", "pw");
    EXPECT_EQ(ex.status.code, c.wantCode);
    // Holds for failures too: the exchange returns its token object whatever the outcome, and only
    // the transport's own token stays null.
    EXPECT_TRUE(ex.token);
    const std::string wantErr = c.wantErr;
    if (wantErr.empty()) {
      EXPECT_FALSE(ex.status.err) << ex.status.err.text();
      EXPECT_EQ(t->token(), ex.token);
    } else {
      // Only the prefix is compared, because decode errors go on with further detail such as the
      // wanted type.
      EXPECT_EQ(ex.status.err.text().substr(0, wantErr.size()), wantErr);
      EXPECT_FALSE(t->token());
    }
    EXPECT_EQ(fake->requests.size(), 1u);
    // A failed send delivers no reply, so there is no body to close; otherwise error replies are
    // closed just like good ones.
    EXPECT_EQ(fake->replyBodyCloses(), c.status == 0 ? 0 : 1);
  }
}

TEST_F(OAuthTest, MalformedTokenUrlSendsNothing) {
  // Without scheme and host this is refused by the URL check in updateToken, before a request is
  // built.
  config->tokenUrl = "/oauth2/token";  // a hosts file without "acc"
  auto ex = makeTransport()->exchangeByPassword("u@x", "pw");
  EXPECT_EQ(ex.status.code, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ex.status.err.text().rfind("parse \"/oauth2/token\"", 0), 0u);
  EXPECT_TRUE(fake->requests.empty());
  // An "acc" entry with a query ("http://h/acc?x=1/oauth2/token"), refused
  // by the environment.
  config->tokenUrl = "http://h/acc?x=1/oauth2/token";
  // updateToken looks at this text before it parses tokenUrl, so the configured reason is what the
  // caller gets.
  config->tokenUrlError = "unusable acc entry";
  ex = makeTransport()->exchangeByPassword("u@x", "pw");
  EXPECT_EQ(ex.status.code, 0);
  EXPECT_EQ(ex.status.err.text(), "unusable acc entry");
  EXPECT_TRUE(fake->requests.empty());
}

// The JSON parser's own messages quote the input near the fault.
TEST_F(OAuthTest, DecodeErrorDoesNotQuoteReply) {
  // Three ways to break the parser close to the token: an object cut off after a comma, the
  // invalid escape \q inside the string, and a bare word that is not JSON.
  for (const char* reply : {R"({"access_token":"very-secret-token",)",
                            R"({"access_token":"very-secret\qtoken"})", "very-secret-token"}) {
    // Traces the length, not the text, so the output stays free of the token; the lengths 36, 37
    // and 17 still tell the cases apart.
    SCOPED_TRACE(std::string(reply).size());
    fake = std::make_shared<FakeTransport>();
    auto t = makeTransport();
    fake->push(replyWith(200, reply, "200 OK"));
    auto ex = t->exchangeByPassword("u@x", "pw");
    EXPECT_EQ(ex.status.code, 9998);
    EXPECT_TRUE(ex.status.err);
    EXPECT_EQ(ex.status.err.text().find("secret"), std::string::npos);
  }
}

TEST_F(OAuthTest, MissingConfigOrToken) {
  // A null config is the one case in which the exchange returns no token object.
  Transport none(nullptr, nullptr, fake);
  auto ex = none.exchangeByPassword("u@x", "pw");
  EXPECT_FALSE(ex.token);
  EXPECT_EQ(ex.status.code, 400);
  EXPECT_EQ(ex.status.err.text(), "no Config supplied");

  struct Case {
    std::shared_ptr<Config> config;
    std::shared_ptr<Token> token;
    const char* want;
  };
  // The row with neither config nor token fixes the order of the checks: the config is reported
  // first.
  const std::vector<Case> cases = {
      {nullptr, std::make_shared<Token>(), "no Config supplied"},
      {nullptr, nullptr, "no Config supplied"},
      {config, nullptr, "no Token supplied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Transport t(c.config, c.token, fake);
    http::Request req;
    req.url = "https://hub.example/v1/velks";
    auto resp = t.roundTrip(req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text(), c.want);
  }
  EXPECT_TRUE(fake->requests.empty());
}

// The steps share one transport and build on each other: the last one sends no refresh only
// because the middle one moved the expiry from 1700003600 to 1700010800.
TEST_F(OAuthTest, RefreshesExactlyOnceWhenExpired) {
  auto t = loggedIn();
  const int64_t expiry = now + 3600;
  ASSERT_EQ(t->token()->tokenExpiry, expiry);

  struct Step {
    int64_t at;
    bool refreshes;
    const char* bearer;
  };
  const std::vector<Step> steps = {
      {expiry - 1, false, "Bearer at1"},  // the last second is still usable
      {expiry, true, "Bearer at2"},
      {expiry + 1, false, "Bearer at2"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at - expiry);
    now = s.at;
    fake->requests.clear();
    if (s.refreshes) {
      // The reply has no refresh_token: the old one stays.
      fake->push(replyWith(200, R"({"access_token":"at2","expires_in":7200})", "200 OK"));
    }
    // Queued after the refresh reply, because the refresh goes out first and takes the first
    // reply.
    fake->push(replyWith(200, "[]", "200 OK"));
    http::Request req;
    req.url = "https://hub.example/v1/velks";
    // A leftover header from the caller, which roundTrip has to replace.
    req.header.set("Authorization", "Vexa stale");
    auto resp = t->roundTrip(req);
    ASSERT_TRUE(resp.ok()) << resp.error().text();

    ASSERT_EQ(fake->requests.size(), s.refreshes ? 2u : 1u);
    if (s.refreshes) {
      expectTokenRequest(fake->requests[0], RefreshKeys);
      EXPECT_TRUE(fake->requests[0].body ==
                  "client_id=cid&client_secret=csecret&grant_type=refresh_token&refresh_token=rt1")
          << "refresh form differs";
    }
    EXPECT_EQ(fake->requests.back().url, "https://hub.example/v1/velks");
    // Comparing the whole value list also catches a bearer header added beside the stale one.
    EXPECT_EQ(fake->requests.back().header.values("Authorization"),
              std::vector<std::string>{s.bearer});
  }
  // The refresh reply named neither refresh token nor uid, so both survive from the login. The new
  // expiry counts from the moment of the refresh, which was exactly the old expiry.
  EXPECT_EQ(t->token()->refreshToken, "rt1");
  EXPECT_EQ(t->token()->uid, 7u);
  EXPECT_EQ(t->token()->tokenExpiry, expiry + 7200);
}

TEST_F(OAuthTest, TokenWithoutLifetimeNeverExpires) {
  for (const char* reply :
       {R"({"access_token":"at1"})", R"({"access_token":"at1","expires_in":0})"}) {
    SCOPED_TRACE(reply);
    fake = std::make_shared<FakeTransport>();
    auto t = makeTransport();
    fake->push(replyWith(200, reply, "200 OK"));
    ASSERT_EQ(t->exchangeByPassword("u@x", "pw").status.code, 200);
    EXPECT_EQ(t->token()->tokenExpiry, 0);

    // The latest time the system clock can represent, at which an ordinary expiry would have
    // passed. `now` keeps it for the second reply's login, where a lifetime of 0 again adds
    // nothing to it.
    now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point::max());
    fake->push(replyWith(200, "", "200 OK"));
    http::Request req;
    req.url = "https://hub.example/v1/velks";
    ASSERT_TRUE(t->roundTrip(req).ok());
    EXPECT_EQ(fake->requests.size(), 2u);  // the login and the request, no refresh
  }
}

TEST_F(OAuthTest, RefreshWithoutLifetimeKeepsOldExpiry) {
  auto t = loggedIn();
  const int64_t expiry = t->token()->tokenExpiry;
  now = expiry + 10;
  // The first reply answers the refresh, the second the request itself.
  fake->push(replyWith(200, R"({"access_token":"at2"})", "200 OK"));
  fake->push(replyWith(200, "", "200 OK"));
  http::Request req;
  req.url = "https://hub.example/v1/velks";
  ASSERT_TRUE(t->roundTrip(req).ok());
  // The expiry stays ten seconds in the past, so the token counts as expired even though this
  // request already went out with at2.
  EXPECT_EQ(t->token()->tokenExpiry, expiry);
  EXPECT_TRUE(t->token()->expired());
  EXPECT_EQ(fake->requests.back().header.get("Authorization"), "Bearer at2");
}

TEST_F(OAuthTest, FailedRefreshSendsNothing) {
  struct Case {
    int status;
    const char* statusText;
    const char* body;
    const char* wantErr;
  };
  // The third case carries a new refresh token and a lifetime but no access token; neither rt9 nor
  // the 60 seconds may reach the stored token.
  for (const Case& c : {
           Case{401, "401 Unauthorized", R"({"error":"invalid refresh token"})",
                "invalid refresh token"},
           Case{200, "200 OK", "{}", "oauth2: server response missing access_token"},
           Case{200, "200 OK", R"({"refresh_token":"rt9","expires_in":60})",
                "oauth2: server response missing access_token"},
           Case{200, "200 OK", "<html>", "parse error at line 1, column 1"},
       }) {
    SCOPED_TRACE(c.body);
    fake = std::make_shared<FakeTransport>();
    auto t = loggedIn();
    // A copy by value: refreshes work in place, so a second pointer would only compare the token
    // with itself.
    const Token before = *t->token();
    // Expiry is inclusive, so this exact second forces a refresh. `now` is not reset between
    // cases; each login simply starts from the later time.
    now = before.tokenExpiry;
    fake->requests.clear();
    fake->push(replyWith(c.status, c.body, c.statusText));
    http::Request req;
    req.url = "https://hub.example/v1/velks";
    auto resp = t->roundTrip(req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().text().substr(0, std::string(c.wantErr).size()), c.wantErr);
    // The single request is the refresh; the caller's own request must not follow it.
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(formKeys(fake->requests[0].body), RefreshKeys);
    EXPECT_EQ(t->token()->accessToken, before.accessToken);
    EXPECT_EQ(t->token()->refreshToken, before.refreshToken);
    EXPECT_EQ(t->token()->tokenExpiry, before.tokenExpiry);
  }
}

TEST(Token, EncodesAllMembersInOrder) {
  EXPECT_EQ(encodeToken(Token{}),
            R"({"access_token":"","refresh_token":"","expires_in":0,"uid":0,"ssid":""})");
  // Covers a quote that needs escaping, a negative expiry and the largest uid.
  Token t{"a\"b", "r", -5, 4294967295u, "s"};
  std::string text = encodeToken(t);
  EXPECT_EQ(
      text,
      R"({"access_token":"a\"b","refresh_token":"r","expires_in":-5,"uid":4294967295,"ssid":"s"})");
  Token back;
  ASSERT_FALSE(decodeToken(text, back));
  // Token has no equality operator, so the round trip is compared through its encoded text.
  EXPECT_EQ(encodeToken(back), text);
  // The byte 0xff never occurs in valid UTF-8; the encoder must replace it, not throw or pass it
  // on.
  EXPECT_EQ(encodeToken(Token{"\xff", "", 0, 0, ""}).find('\xff'), std::string::npos);
}

TEST(Token, DecodesInPlace) {
  Token t{"a", "r", 100, 7, "s"};
  // Only access_token changes: the null ssid keeps "s", absent members stay, and the unknown
  // "other" is skipped. The bare null that follows changes nothing.
  ASSERT_FALSE(decodeToken(R"({"access_token":"b","ssid":null,"other":{"x":1}})", t));
  ASSERT_FALSE(decodeToken("null", t));
  EXPECT_EQ(encodeToken(t),
            R"({"access_token":"b","refresh_token":"r","expires_in":100,"uid":7,"ssid":"s"})");

  struct Bad {
    const char* json;
    const char* want;
  };
  // 9223372036854775808 is one past the int64 maximum. In the last row access_token decodes to "z"
  // before uid fails, so it shows that decodeToken works on a copy.
  const std::vector<Bad> bad = {
      {"", "unexpected end of JSON input"},
      {R"({"access_token":)", "unexpected end of JSON input"},
      {"[]", "json: cannot decode array into value of type object"},
      {R"({"access_token":1})",
       "json: cannot decode number into field \"access_token\" of type string"},
      {R"({"expires_in":"3600"})",
       "json: cannot decode string into field \"expires_in\" of type int64"},
      {R"({"expires_in":36.5})",
       "json: cannot decode number 36.5 into field \"expires_in\" of type int64"},
      {R"({"expires_in":9223372036854775808})",
       "json: cannot decode number 9223372036854775808 into field \"expires_in\" of type int64"},
      {R"({"uid":-1})", "json: cannot decode number -1 into field \"uid\" of type uint32"},
      {R"({"access_token":"z","uid":4294967296})",
       "json: cannot decode number 4294967296 into field \"uid\" of type uint32"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.json);
    Token u{"a", "r", 100, 7, "s"};
    util::Error err = decodeToken(b.json, u);
    EXPECT_EQ(err.text(), b.want);
    EXPECT_EQ(u.accessToken, "a");  // unchanged on failure
  }
}

}  // namespace
}  // namespace auth::oauth
