#pragma once
// Access-key request signing: every request carries
// "Authorization: Vexa <access key>:<signature>" computed with the secret key.

#include <string>

#include "http/transport.h"
#include "util/error.h"

namespace auth::digest {

/// The key pair. The secret key is the HMAC key; it is never sent, logged
/// or put into an error text.
struct Mac {
  std::string accessKey;
  std::string secretKey;

  /// "<accessKey>:<url-safe base64 of HMAC-SHA1>" over the decoded URL path,
  /// "?" and the raw query when that is not empty, a line feed and, when
  /// `incbody`, the body (captured so that `req` can still be sent). Fails on
  /// a bad URL, a body that cannot be captured or a missing libcrypto.
  util::Result<std::string> signRequest(http::Request& req, bool incbody) const;
};

/// A transport that signs each request with `mac` and sends it through the
/// inner transport (the default transport when none is given). Only form
/// bodies ("application/x-www-form-urlencoded", exactly) are signed; a
/// signing failure is returned and nothing is sent.
class Transport : public http::Transport {
 public:
  explicit Transport(Mac mac, http::TransportPtr inner = nullptr);

  util::Result<std::unique_ptr<http::Response>> roundTrip(http::Request& req) override;

  const Mac& mac() const { return mac_; }

 private:
  Mac mac_;
  http::TransportPtr transport_;
};

}  // namespace auth::digest
