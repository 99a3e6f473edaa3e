#pragma once
// OAuth 2.0 token client: the password grant at the account service's token
// endpoint, and a transport that sends requests with a bearer token and
// refreshes it once it has expired.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "http/transport.h"
#include "util/error.h"
#include "util/url.h"

namespace auth::oauth {

/// Client configuration. `authUrl` and `redirectUrl` belong to the code
/// flow, which the tool does not use; an empty `agent` leaves the
/// transport's default user agent. The client secret is never printed.
struct Config {
  std::string clientId;
  std::string clientSecret;
  std::string scope;
  std::string authUrl;
  std::string tokenUrl;
  /// Why `tokenUrl` cannot be used ("" when it can): a token request then
  /// fails with it, before anything is sent.
  std::string tokenUrlError;
  std::string redirectUrl;
  std::string agent;
};

/// A token pair. In a token-endpoint reply `tokenExpiry` ("expires_in") is a
/// lifetime in seconds; once stored it is the absolute expiry in Unix
/// seconds, 0 meaning never.
struct Token {
  std::string accessToken;
  std::string refreshToken;
  int64_t tokenExpiry = 0;
  uint32_t uid = 0;
  std::string ssid;

  /// True once the time (util::nowSeconds()) reaches `tokenExpiry`; never when it is 0.
  bool expired() const;
};

/// Compact JSON with all five members, in the order access_token,
/// refresh_token, expires_in, uid, ssid. Never fails (invalid UTF-8 is
/// replaced).
std::string encodeToken(const Token& tok);

/// Decodes JSON text into `tok` in place: absent or null members (and a null
/// text) keep their value, unknown members are ignored. Fails on invalid
/// JSON, a non-object, a member of the wrong type or a number out of range;
/// `tok` is then unchanged. Error texts never quote the input.
util::Error decodeToken(std::string_view json, Token& tok);

/// Lets util::decodeJson / util::getField decode a `Token` (json_fields
/// rules); fields decoded before a failure stay changed.
util::Error fromJson(const nlohmann::json& v, Token& out);

/// Outcome of a token request: `code` is 200 on success, 0 when the request
/// could not be built or sent, 9998 when a 200 reply does not decode, else
/// the reply's error_code or HTTP status; `err` is empty only on success.
struct TokenStatus {
  int code = 0;
  util::Error err;
};

/// A transport that adds "Authorization: Bearer <access token>" to every
/// request and refreshes an expired token first (in place, in memory only).
/// A refresh reply without a lifetime keeps the old expiry, so the next
/// request refreshes again. Token requests go straight through the inner
/// transport (the default transport when none is given). One thread at a time.
class Transport : public http::Transport {
 public:
  explicit Transport(std::shared_ptr<Config> config, std::shared_ptr<Token> token = nullptr,
                     http::TransportPtr inner = nullptr);

  /// Password grant. On success the new token becomes this transport's
  /// token; the new token is returned also on failure. Without a config:
  /// no token, code 400, "no Config supplied".
  struct Exchange {
    std::shared_ptr<Token> token;
    TokenStatus status;
  };
  Exchange exchangeByPassword(const std::string& user, const std::string& passwd);

  /// Fails with "no Config supplied", "no Token supplied" or the refresh's
  /// error, sending nothing; otherwise returns what the inner transport does.
  util::Result<std::unique_ptr<http::Response>> roundTrip(http::Request& req) override;

  const std::shared_ptr<Config>& config() const { return config_; }
  const std::shared_ptr<Token>& token() const { return token_; }
  void setToken(std::shared_ptr<Token> tok) { token_ = std::move(tok); }

 private:
  TokenStatus refresh();
  TokenStatus updateToken(Token& tok, util::Values form);
  http::Transport& inner();

  std::shared_ptr<Config> config_;
  std::shared_ptr<Token> token_;
  http::TransportPtr transport_;
};

}  // namespace auth::oauth
