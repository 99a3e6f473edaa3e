#include "auth/digest.h"

#include <utility>

#include "auth/seekable.h"
#include "util/base64.h"
#include "util/crypto.h"
#include "util/url.h"

namespace auth::digest {

util::Result<std::string> Mac::signRequest(http::Request& req, bool incbody) const {
  auto url = util::parseUrl(req.url);
  if (!url.ok()) {
    return url.error();
  }
  // The server signs what it decoded, so the path is signed unescaped while
  // the query is signed exactly as written.
  std::string text = url.value().path;
  if (!url.value().rawQuery.empty()) {
    text += '?';
    text += url.value().rawQuery;
  }
  text += '\n';
  if (incbody) {
    auto body = seekable::newBody(req);
    if (!body.ok()) {
      return body.error();
    }
    text += body.value()->bytes();
  }
  auto sum = util::hmacSha1(secretKey, text);
  if (!sum.ok()) {
    return sum.error();
  }
  return accessKey + ":" + util::base64Encode(sum.value(), util::Base64::Url);
}

Transport::Transport(Mac mac, http::TransportPtr inner)
    : mac_(std::move(mac)), transport_(std::move(inner)) {}

util::Result<std::unique_ptr<http::Response>> Transport::roundTrip(http::Request& req) {
  // Only the bare form type counts: a charset parameter or any other body
  // type is sent unsigned, as the server expects.
  bool incbody = req.body != nullptr && req.header.has("Content-Type") &&
                 req.header.get("Content-Type") == "application/x-www-form-urlencoded";
  auto token = mac_.signRequest(req, incbody);
  if (!token.ok()) {
    return token.error();
  }
  req.header.set("Authorization", "Vexa " + token.value());
  if (!transport_) {
    transport_ = http::defaultTransport();
  }
  return transport_->roundTrip(req);
}

}  // namespace auth::digest
