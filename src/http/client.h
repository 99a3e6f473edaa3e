#pragma once
// The HTTP client: a transport plus the request helpers that go straight
// through it, with no headers or reply handling of the RPC layer.

#include <memory>
#include <string>

#include "http/transport.h"
#include "util/error.h"
#include "util/url.h"

namespace http {

/// A request that failed to reach a reply. text() is
/// `<Method> "<url>": <reason>` (method in capitalised form, e.g. "Post"; a
/// password in the URL shows as "***").
class RequestError : public util::ErrorValue {
 public:
  RequestError(std::string method, std::string url, util::Error cause);
  std::string text() const override;
  /// The transport's own error, unchanged.
  const util::Error& cause() const { return cause_; }

 private:
  std::string op_;
  std::string url_;
  util::Error cause_;
};

using ResponsePtr = std::unique_ptr<Response>;

/// A copyable handle on a transport; copies share it. The default one sends
/// through defaultTransport().
class Client {
 public:
  Client() = default;
  explicit Client(TransportPtr transport) : transport_(std::move(transport)) {}

  /// Sends `req` (see Transport::roundTrip). A transport failure comes back
  /// as a RequestError; the request's body is closed on every path.
  util::Result<ResponsePtr> send(Request& req) const;

  /// GET, HEAD, POST with a body, and POST of an encoded form. A URL that
  /// does not parse fails with util::parseUrl's error and sends nothing.
  util::Result<ResponsePtr> get(const std::string& url) const;
  util::Result<ResponsePtr> head(const std::string& url) const;
  util::Result<ResponsePtr> post(const std::string& url, const std::string& contentType,
                                 std::unique_ptr<Body> body, int64_t length) const;
  util::Result<ResponsePtr> postForm(const std::string& url, const util::Values& form) const;

  /// The transport in use (defaultTransport() when none was given).
  TransportPtr transport() const;

 private:
  TransportPtr transport_;
};

/// A request for `method` and `url` with no body, or util::parseUrl's error.
util::Result<Request> newRequest(std::string method, std::string url);

}  // namespace http
