/*
 * Builds requests for the common methods and sends them through a transport. The helpers validate
 * the URL with newRequest() and then go through send(), which wraps a transport failure in a
 * RequestError naming the method and URL. A body handed in is closed on the failure paths here
 * too, so callers need not clean it up.
 */
#include "http/client.h"

#include <cctype>

#include "http/body.h"

namespace http {
namespace {

// Keeps the first letter and lowers the rest, so "GET" gives "Get" and the error reads: Get
// "<url>": <cause>.
std::string opName(const std::string& method) {
  std::string op;
  for (size_t i = 0; i < method.size(); ++i) {
    op +=
        static_cast<char>(i == 0 ? method[i] : std::tolower(static_cast<unsigned char>(method[i])));
  }
  return op;
}

}  // namespace

// Only the output of util::redactUrl is stored, so text() has no raw URL to print for its own
// part.
RequestError::RequestError(std::string method, std::string url, util::Error cause)
    : op_(opName(method)), url_(util::redactUrl(url)), cause_(std::move(cause)) {}

std::string RequestError::text() const { return op_ + " \"" + url_ + "\": " + cause_.text(); }

// A client without a transport of its own falls back to the default one at each call.
TransportPtr Client::transport() const { return transport_ ? transport_ : defaultTransport(); }

util::Result<ResponsePtr> Client::send(Request& req) const {
  util::Result<ResponsePtr> r = transport()->roundTrip(req);
  if (!r.ok()) {
    if (req.body) {
      // A transport that failed before taking the body over leaves it here.
      req.body->close();
    }
    return util::Error::make<RequestError>(req.method, req.url, r.error());
  }
  return r;
}

util::Result<Request> newRequest(std::string method, std::string url) {
  // Parsed only as a check; the request keeps the URL text as given.
  util::Result<util::Url> parsed = util::parseUrl(url);
  if (!parsed.ok()) {
    return parsed.error();
  }
  Request req;
  req.method = std::move(method);
  req.url = std::move(url);
  return req;
}

util::Result<ResponsePtr> Client::get(const std::string& url) const {
  util::Result<Request> req = newRequest("GET", url);
  return req.ok() ? send(req.value()) : util::Result<ResponsePtr>(req.error());
}

util::Result<ResponsePtr> Client::head(const std::string& url) const {
  util::Result<Request> req = newRequest("HEAD", url);
  return req.ok() ? send(req.value()) : util::Result<ResponsePtr>(req.error());
}

util::Result<ResponsePtr> Client::post(const std::string& url, const std::string& contentType,
                                       std::unique_ptr<Body> body, int64_t length) const {
  util::Result<Request> req = newRequest("POST", url);
  if (!req.ok()) {
    // The request never took the body over, so it is closed here.
    if (body) {
      body->close();
    }
    return req.error();
  }
  req.value().header.set("Content-Type", contentType);
  req.value().body = std::move(body);
  req.value().contentLength = length;
  return send(req.value());
}

util::Result<ResponsePtr> Client::postForm(const std::string& url, const util::Values& form) const {
  std::string encoded = util::encodeForm(form);
  // Taken before the move: inside the call, argument order is unspecified and the string might
  // already be empty.
  int64_t n = static_cast<int64_t>(encoded.size());
  return post(url, "application/x-www-form-urlencoded", stringBody(std::move(encoded)), n);
}

}  // namespace http
