#include "auth/oauth.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "auth/seekable.h"
#include "util/json_fields.h"
#include "util/small_file.h"
#include "util/time_source.h"

namespace auth::oauth {

namespace {

// Parse errors never quote the input (util::parseJson drops that part), so
// no piece of a token reaches an error text.
util::Result<nlohmann::json> parseQuietly(std::string_view text) { return util::parseJson(text); }

struct ErrorResponse {
  std::string error;
  int errorCode = 0;
  std::string errorDescription;
};

// Best effort: whatever decodes is used, the rest is ignored.
ErrorResponse decodeErrorResponse(std::string_view text) {
  // The defaults double as "absent": updateToken falls back to the HTTP status when errorCode is 0
  // and to a generic text when error is empty.
  ErrorResponse r;
  auto v = parseQuietly(text);
  if (!v.ok() || !v.value().is_object()) {
    return r;
  }
  (void)util::getField(v.value(), "error", r.error);
  (void)util::getField(v.value(), "error_code", r.errorCode);
  (void)util::getField(v.value(), "error_description", r.errorDescription);
  return r;
}

// Overflow is possible only in the direction of b's sign, so that sign picks the limit: 1700000000
// plus the int64 maximum gives the maximum instead of wrapping to a negative, long past expiry.
int64_t addSaturating(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

}  // namespace

bool Token::expired() const { return tokenExpiry != 0 && util::nowSeconds() >= tokenExpiry; }

std::string encodeToken(const Token& tok) {
  // ordered_json keeps insertion order; the plain json type would sort the keys and put expires_in
  // second.
  nlohmann::ordered_json j;
  j["access_token"] = tok.accessToken;
  j["refresh_token"] = tok.refreshToken;
  j["expires_in"] = tok.tokenExpiry;
  j["uid"] = tok.uid;
  j["ssid"] = tok.ssid;
  // With the default strict handler, dump throws on invalid UTF-8; replace keeps this function
  // from failing.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

util::Error fromJson(const nlohmann::json& v, Token& out) {
  util::Error err;
  // The chain stops at the first failure with earlier members already written: for
  // {"access_token":"z","uid":4294967296} accessToken is "z" when uid is refused.
  if ((err = util::getField(v, "access_token", out.accessToken)) ||
      (err = util::getField(v, "refresh_token", out.refreshToken)) ||
      (err = util::getField(v, "expires_in", out.tokenExpiry)) ||
      (err = util::getField(v, "uid", out.uid))) {
    return err;
  }
  return util::getField(v, "ssid", out.ssid);
}

util::Error decodeToken(std::string_view text, Token& tok) {
  auto v = parseQuietly(text);
  if (!v.ok()) {
    return v.error();
  }
  // Starts from the caller's values so that absent members keep them, and shields tok from a
  // decode that fails halfway.
  Token t = tok;
  if (util::Error err = util::decodeJson(v.value(), t)) {
    return err;
  }
  tok = std::move(t);
  return {};
}

Transport::Transport(std::shared_ptr<Config> config, std::shared_ptr<Token> token,
                     http::TransportPtr inner)
    : config_(std::move(config)), token_(std::move(token)), transport_(std::move(inner)) {}

http::Transport& Transport::inner() {
  if (!transport_) {
    transport_ = http::defaultTransport();
  }
  return *transport_;
}

Transport::Exchange Transport::exchangeByPassword(const std::string& user,
                                                  const std::string& passwd) {
  if (!config_) {
    return {nullptr, {400, util::Error::plain("no Config supplied")}};
  }
  util::Values form = {{"grant_type", {"password"}},
                       {"username", {user}},
                       {"password", {passwd}},
                       {"scope", {config_->scope}}};
  auto tok = std::make_shared<Token>();
  TokenStatus st = updateToken(*tok, std::move(form));
  if (!st.err) {
    // Caller and transport now share one object, so a later refresh shows in the returned token as
    // well. A failed login leaves the previous token_ in place.
    token_ = tok;
  }
  return {tok, st};
}

util::Result<std::unique_ptr<http::Response>> Transport::roundTrip(http::Request& req) {
  if (!config_) {
    return util::Error::plain("no Config supplied");
  }
  if (!token_) {
    return util::Error::plain("no Token supplied");
  }
  // Must come before the header is built, because a refresh rewrites accessToken in place.
  if (token_->expired()) {
    if (TokenStatus st = refresh(); st.err) {
      return st.err;
    }
  }
  req.header.set("Authorization", "Bearer " + token_->accessToken);
  return inner().roundTrip(req);
}

TokenStatus Transport::refresh() {
  util::Values form = {{"grant_type", {"refresh_token"}},
                       {"refresh_token", {token_->refreshToken}}};
  return updateToken(*token_, std::move(form));
}

TokenStatus Transport::updateToken(Token& tok, util::Values form) {
  form["client_id"] = {config_->clientId};
  form["client_secret"] = {config_->clientSecret};
  std::string body = util::encodeForm(form);

  if (!config_->tokenUrlError.empty()) {
    return {0, util::Error::plain(config_->tokenUrlError)};
  }
  auto url = util::parseUrl(config_->tokenUrl);
  if (!url.ok()) {
    return {0, url.error()};
  }
  http::Request req;
  req.method = "POST";
  req.url = config_->tokenUrl;
  req.contentLength = static_cast<int64_t>(body.size());
  req.body = std::make_unique<seekable::SeekableBody>(std::move(body));
  if (!config_->agent.empty()) {
    req.header.set("User-Agent", config_->agent);
  }
  req.header.set("Content-Type", "application/x-www-form-urlencoded");

  auto sent = inner().roundTrip(req);
  if (!sent.ok()) {
    return {0, sent.error()};
  }
  http::Response& resp = *sent.value();
  util::Result<std::string> text = util::Error::plain("reply without body");
  if (resp.body) {
    // The token is saved, and the saved-login reader takes no more.
    text = http::readAll(*resp.body, util::kSmallFileLimit);
    resp.body->close();
  }

  if (resp.status != 200) {
    ErrorResponse er = decodeErrorResponse(text.ok() ? text.value() : std::string());
    int code = er.errorCode != 0 ? static_cast<int>(er.errorCode) : resp.status;
    std::string status = resp.statusText.empty() ? std::to_string(resp.status) : resp.statusText;
    return {code, util::Error::plain(!er.error.empty() ? er.error : "invalid response: " + status)};
  }
  if (!text.ok()) {
    return {9998, text.error()};
  }
  // A reply states a lifetime; a reply without one (or with 0) keeps the
  // expiry the token had: none for a new token, the old absolute time for a
  // refreshed one, so that a refresh that says nothing is retried rather than
  // trusted forever.
  Token got = tok;
  got.tokenExpiry = 0;
  got.accessToken.clear();
  if (util::Error e = decodeToken(text.value(), got)) {
    return {9998, e};
  }
  // A reply such as {} or null decodes, but a login or refresh that yields
  // no access token has failed: nothing may be saved or used from it.
  if (got.accessToken.empty()) {
    return {9998, util::Error::plain("oauth2: server response missing access_token")};
  }
  got.tokenExpiry =
      got.tokenExpiry != 0 ? addSaturating(util::nowSeconds(), got.tokenExpiry) : tok.tokenExpiry;
  tok = std::move(got);
  return {200, {}};
}

}  // namespace auth::oauth
