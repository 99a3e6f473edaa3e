#pragma once
// The sending and reply handling both editions of the RPC client share.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

#include "http/client.h"
#include "http/json_body.h"
#include "http/transport.h"
#include "rpc/logger.h"
#include "util/error.h"
#include "util/url.h"

namespace rpc {

/// Where a JSON reply goes: called with the decoded value; its error fails
/// the call. An empty Decoder means the reply is not decoded. A reply body
/// longer than `limit` fails the call unread (a record by default; lists
/// say so).
struct Decoder {
  using Fn = std::function<util::Error(const nlohmann::json&)>;
  Decoder() = default;
  Decoder(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): "no decoding"
  template <class F>
  requires std::is_invocable_r_v<util::Error, const F&, const nlohmann::json&> Decoder(
      F f, size_t maxBytes = http::kRecordReplyLimit)  // NOLINT(google-explicit-constructor)
      : fn(std::move(f)), limit(maxBytes) {}

  explicit operator bool() const { return static_cast<bool>(fn); }
  util::Error operator()(const nlohmann::json& v) const { return fn(v); }

  Fn fn;
  size_t limit = http::kRecordReplyLimit;
};

/// Sends `req` with the standard headers: X-Reqid from `l` (replacing any),
/// User-Agent `userAgent` when the request has none or an empty one; hands
/// every X-Log value of the reply to `l` in one xput, whatever the status.
/// `l` may be null. Transport failures come back unchanged.
util::Result<http::ResponsePtr> sendCall(const http::Client& http, Logger* l, http::Request& req,
                                         const std::string& userAgent);

/// A request with Content-Type `bodyType`, `body` and the declared `length`;
/// fails (closing `body`) when the URL does not parse.
util::Result<http::Request> newRequestWith(std::string method, std::string url,
                                           const std::string& bodyType,
                                           std::unique_ptr<http::Body> body, int64_t length);

/// `url` followed by "&" if it already holds a "?", else "?", and the
/// encoded form (also when the form is empty).
std::string urlWithForm(const std::string& url, const util::Values& form);

/// The reply handling of a call: decodes one JSON value into `ret` for a
/// 2xx reply whose length is not 0, succeeds for 200 and 204, and otherwise
/// returns `errorOf(resp)`. The body is always drained and closed.
util::Error finishCall(const Decoder& ret, http::Response& resp,
                       util::Error (*errorOf)(http::Response&));

/// The JSON encoding of `v` for a request body; fails on text that is not
/// valid UTF-8.
util::Result<std::string> encodeJson(const nlohmann::json& v);
util::Result<std::string> encodeJson(const nlohmann::ordered_json& v);

}  // namespace rpc
