#pragma once
// The RPC client (edition 2) used for every hub and log-service call: adds
// the request id and user agent, hands X-Log back to the caller's logger,
// decodes JSON replies and turns failures into ErrorInfo.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "http/client.h"
#include "http/transport.h"
#include "rpc/call.h"
#include "rpc/error_info.h"
#include "rpc/logger.h"
#include "util/error.h"
#include "util/url.h"

namespace rpc {

/// The User-Agent this edition sends when a request has none and the client
/// was given no other.
inline constexpr const char* kUserAgent = "zvelk-rpc/2.0";

/// Holds only the HTTP client (shared on copy) and its User-Agent. Every operation takes the
/// caller's logger first; it may be null (no X-Reqid, no X-Log hand-back).
/// Builders return the reply with its body open (the caller closes it);
/// calls return only an error and always close the body. A URL that does not
/// parse, or JSON that cannot be encoded, fails before anything is sent.
class Client {
 public:
  Client() = default;
  explicit Client(http::Client http, std::string userAgent = kUserAgent)
      : http_(std::move(http)), userAgent_(std::move(userAgent)) {}
  const http::Client& http() const { return http_; }
  const std::string& userAgent() const { return userAgent_; }

  /// Sends `req` with the standard headers (see sendCall).
  util::Result<http::ResponsePtr> do_(Logger* l, http::Request& req) const;
  /// No body and no Content-Type.
  util::Result<http::ResponsePtr> doRequest(Logger* l, std::string method, std::string url) const;
  /// Content-Type `bodyType`, `body` with the declared `length`.
  util::Result<http::ResponsePtr> doRequestWith(Logger* l, std::string method, std::string url,
                                                const std::string& bodyType,
                                                std::unique_ptr<http::Body> body,
                                                int32_t length) const;
  util::Result<http::ResponsePtr> doRequestWith64(Logger* l, std::string method, std::string url,
                                                  const std::string& bodyType,
                                                  std::unique_ptr<http::Body> body,
                                                  int64_t length) const;
  /// GET, HEAD and DELETE put the encoded form in the query; any other
  /// method sends it as an application/x-www-form-urlencoded body.
  util::Result<http::ResponsePtr> doRequestWithForm(Logger* l, std::string method, std::string url,
                                                    const util::Values& form) const;
  /// `v` encoded as an application/json body.
  util::Result<http::ResponsePtr> doRequestWithJson(Logger* l, std::string method, std::string url,
                                                    const nlohmann::json& v) const;
  util::Result<http::ResponsePtr> doRequestWithJson(Logger* l, std::string method, std::string url,
                                                    const nlohmann::ordered_json& v) const;

  /// Content-Type application/x-www-form-urlencoded and no body, whatever
  /// the method; then callRet.
  util::Error call(Logger* l, const Decoder& ret, std::string method, std::string url) const;
  util::Error callWith(Logger* l, const Decoder& ret, std::string method, std::string url,
                       const std::string& bodyType, std::unique_ptr<http::Body> body,
                       int32_t length) const;
  util::Error callWith64(Logger* l, const Decoder& ret, std::string method, std::string url,
                         const std::string& bodyType, std::unique_ptr<http::Body> body,
                         int64_t length) const;
  util::Error callWithForm(Logger* l, const Decoder& ret, std::string method, std::string url,
                           const util::Values& form) const;
  util::Error callWithJson(Logger* l, const Decoder& ret, std::string method, std::string url,
                           const nlohmann::json& v) const;
  util::Error callWithJson(Logger* l, const Decoder& ret, std::string method, std::string url,
                           const nlohmann::ordered_json& v) const;

  /// Straight to the HTTP client: no logger, no headers of this layer.
  util::Result<http::ResponsePtr> get(const std::string& url) const { return http_.get(url); }
  util::Result<http::ResponsePtr> head(const std::string& url) const { return http_.head(url); }
  util::Result<http::ResponsePtr> post(const std::string& url, const std::string& contentType,
                                       std::unique_ptr<http::Body> body, int64_t length) const {
    return http_.post(url, contentType, std::move(body), length);
  }
  util::Result<http::ResponsePtr> postForm(const std::string& url, const util::Values& form) const {
    return http_.postForm(url, form);
  }

 private:
  util::Error finish(const Decoder& ret, util::Result<http::ResponsePtr> resp) const;

  http::Client http_;
  std::string userAgent_ = kUserAgent;
};

/// Turns a reply into success or an error: a 2xx reply with a length that is
/// not 0 is decoded into `ret` (one JSON value; a decoding error is returned
/// as is); 200 and 204 succeed; every other status gives responseError. The
/// body is always read to its end and closed. `l` is not used.
util::Error callRet(Logger* l, const Decoder& ret, http::Response& resp);

}  // namespace rpc
