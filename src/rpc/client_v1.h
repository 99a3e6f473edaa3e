#pragma once
// The older edition of the RPC client, kept for the storage upload: POST
// builders and calls, its own default User-Agent, and error bodies read only
// for their "error" member.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "http/client.h"
#include "http/transport.h"
#include "rpc/call.h"
#include "rpc/logger.h"
#include "util/error.h"
#include "util/url.h"

namespace rpc::v1 {

/// The User-Agent this edition sends when a request has none and the client
/// was given no other (the upload gives its own).
inline constexpr const char* kUserAgent = "zvelk-rpc/1.0";

/// Like rpc::Client, but every builder is fixed to its method: the form is
/// always sent as a POST body except by getCallWithForm.
class Client {
 public:
  /// Over defaultTransportV1().
  Client();
  explicit Client(http::Client http, std::string userAgent = kUserAgent)
      : http_(std::move(http)), userAgent_(std::move(userAgent)) {}
  const http::Client& http() const { return http_; }
  const std::string& userAgent() const { return userAgent_; }

  util::Result<http::ResponsePtr> do_(Logger* l, http::Request& req) const;
  util::Result<http::ResponsePtr> get(Logger* l, std::string url) const;
  util::Result<http::ResponsePtr> head(Logger* l, std::string url) const;
  util::Result<http::ResponsePtr> del(Logger* l, std::string url) const;
  util::Result<http::ResponsePtr> postEx(Logger* l, std::string url) const;
  util::Result<http::ResponsePtr> postWith(Logger* l, std::string url, const std::string& bodyType,
                                           std::unique_ptr<http::Body> body, int32_t length) const;
  util::Result<http::ResponsePtr> postWith64(Logger* l, std::string url,
                                             const std::string& bodyType,
                                             std::unique_ptr<http::Body> body,
                                             int64_t length) const;
  util::Result<http::ResponsePtr> postWithForm(Logger* l, std::string url,
                                               const util::Values& form) const;
  util::Result<http::ResponsePtr> postWithJson(Logger* l, std::string url,
                                               const nlohmann::json& v) const;

  /// An empty POST with the form Content-Type, then callRet.
  util::Error call(Logger* l, const Decoder& ret, std::string url) const;
  util::Error callWith(Logger* l, const Decoder& ret, std::string url, const std::string& bodyType,
                       std::unique_ptr<http::Body> body, int32_t length) const;
  /// POST of a streamed body of exactly `length` bytes, then callRet.
  util::Error callWith64(Logger* l, const Decoder& ret, std::string url,
                         const std::string& bodyType, std::unique_ptr<http::Body> body,
                         int64_t length) const;
  util::Error callWithForm(Logger* l, const Decoder& ret, std::string url,
                           const util::Values& form) const;
  util::Error callWithJson(Logger* l, const Decoder& ret, std::string url,
                           const nlohmann::json& v) const;
  util::Error getCall(Logger* l, const Decoder& ret, std::string url) const;
  util::Error getCallWithForm(Logger* l, const Decoder& ret, std::string url,
                              const util::Values& form) const;
  util::Error deleteCall(Logger* l, const Decoder& ret, std::string url) const;

 private:
  util::Result<http::ResponsePtr> send(Logger* l, std::string method, std::string url) const;
  http::Client http_;
  std::string userAgent_ = kUserAgent;
};

/// As rpc::callRet, with this edition's responseError.
util::Error callRet(Logger* l, const Decoder& ret, http::Response& resp);

/// The ErrorInfo for `resp`; when rpc::hasJsonErrorBody, its `err` is the
/// "error" string of the body's first JSON value, or "" if there is none or
/// it does not decode (no fall-back to the body text). Does not close.
util::Error responseError(http::Response& resp);

/// A libcurl transport with a connect time-out of `dialMs`, TCP keep-alive of
/// 30 s, 10 s for a TLS handshake (added to the connect bound, see
/// http::CurlOptions) and a response-header bound of `respMs` (0: none).
http::TransportPtr newTransportTimeout(long dialMs, long respMs);

/// newTransportTimeout(5000, 0), made once and shared.
http::TransportPtr defaultTransportV1();

/// A Client over defaultTransportV1().
Client defaultClient();

}  // namespace rpc::v1
