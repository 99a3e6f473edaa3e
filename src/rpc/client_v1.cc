#include "rpc/client_v1.h"

#include "http/body.h"
#include "http/curl_transport.h"
#include "http/json_body.h"
#include "rpc/error_info.h"
#include "util/json_fields.h"

namespace rpc::v1 {
namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";

}  // namespace

Client::Client() : http_(defaultTransportV1()) {}

// The builders below all end here, so the logger and userAgent_ are applied in one place.
util::Result<http::ResponsePtr> Client::do_(Logger* l, http::Request& req) const {
  return sendCall(http_, l, req, userAgent_);
}

// A URL that does not parse returns its error here, before do_ is reached, so nothing is sent and
// the logger is not touched.
util::Result<http::ResponsePtr> Client::send(Logger* l, std::string method, std::string url) const {
  util::Result<http::Request> req = http::newRequest(std::move(method), std::move(url));
  if (!req.ok()) {
    return req.error();
  }
  return do_(l, req.value());
}

util::Result<http::ResponsePtr> Client::get(Logger* l, std::string url) const {
  return send(l, "GET", std::move(url));
}
util::Result<http::ResponsePtr> Client::head(Logger* l, std::string url) const {
  return send(l, "HEAD", std::move(url));
}
util::Result<http::ResponsePtr> Client::del(Logger* l, std::string url) const {
  return send(l, "DELETE", std::move(url));
}
// Sends neither body nor Content-Type, whereas call also sends no body but does name the form
// type.
util::Result<http::ResponsePtr> Client::postEx(Logger* l, std::string url) const {
  return send(l, "POST", std::move(url));
}

util::Result<http::ResponsePtr> Client::postWith(Logger* l, std::string url,
                                                 const std::string& bodyType,
                                                 std::unique_ptr<http::Body> body,
                                                 int32_t length) const {
  return postWith64(l, std::move(url), bodyType, std::move(body), length);
}

// Takes over `body`. `length` is the caller's figure and is not measured here, so it has to match
// what the body yields.
util::Result<http::ResponsePtr> Client::postWith64(Logger* l, std::string url,
                                                   const std::string& bodyType,
                                                   std::unique_ptr<http::Body> body,
                                                   int64_t length) const {
  util::Result<http::Request> req =
      newRequestWith("POST", std::move(url), bodyType, std::move(body), length);
  if (!req.ok()) {
    return req.error();
  }
  return do_(l, req.value());
}

util::Result<http::ResponsePtr> Client::postWithForm(Logger* l, std::string url,
                                                     const util::Values& form) const {
  std::string encoded = util::encodeForm(form);
  // Taken before the string is moved into the body: the order in which arguments are evaluated is
  // not fixed, so reading the size inside the call could see an emptied string. For k=v it is 3.
  int64_t n = static_cast<int64_t>(encoded.size());
  return postWith64(l, std::move(url), kFormType, http::stringBody(std::move(encoded)), n);
}

util::Result<http::ResponsePtr> Client::postWithJson(Logger* l, std::string url,
                                                     const nlohmann::json& v) const {
  // A value that cannot be encoded returns here, before a request exists.
  util::Result<std::string> text = encodeJson(v);
  if (!text.ok()) {
    return text.error();
  }
  int64_t n = static_cast<int64_t>(text.value().size());
  return postWith64(l, std::move(url), "application/json",
                    http::stringBody(std::move(text).value()), n);
}

namespace {
// Passes no logger because the builder has already used it and callRet ignores that argument.
util::Error finish(const Decoder& ret, util::Result<http::ResponsePtr> resp) {
  return resp.ok() ? v1::callRet(nullptr, ret, *resp.value()) : resp.error();
}
}  // namespace

util::Error Client::call(Logger* l, const Decoder& ret, std::string url) const {
  return finish(ret, postWith64(l, std::move(url), kFormType, nullptr, 0));
}
util::Error Client::callWith(Logger* l, const Decoder& ret, std::string url,
                             const std::string& bodyType, std::unique_ptr<http::Body> body,
                             int32_t length) const {
  return finish(ret, postWith(l, std::move(url), bodyType, std::move(body), length));
}
util::Error Client::callWith64(Logger* l, const Decoder& ret, std::string url,
                               const std::string& bodyType, std::unique_ptr<http::Body> body,
                               int64_t length) const {
  return finish(ret, postWith64(l, std::move(url), bodyType, std::move(body), length));
}
util::Error Client::callWithForm(Logger* l, const Decoder& ret, std::string url,
                                 const util::Values& form) const {
  return finish(ret, postWithForm(l, std::move(url), form));
}
util::Error Client::callWithJson(Logger* l, const Decoder& ret, std::string url,
                                 const nlohmann::json& v) const {
  return finish(ret, postWithJson(l, std::move(url), v));
}
util::Error Client::getCall(Logger* l, const Decoder& ret, std::string url) const {
  return finish(ret, get(l, std::move(url)));
}
util::Error Client::getCallWithForm(Logger* l, const Decoder& ret, std::string url,
                                    const util::Values& form) const {
  return finish(ret, get(l, urlWithForm(url, form)));
}
util::Error Client::deleteCall(Logger* l, const Decoder& ret, std::string url) const {
  return finish(ret, del(l, std::move(url)));
}

util::Error callRet(Logger*, const Decoder& ret, http::Response& resp) {
  // Inside v1 this name means the edition's own responseError, which hides the one in rpc; the
  // choice decides how error bodies are read.
  return finishCall(ret, resp, &responseError);
}

util::Error responseError(http::Response& resp) {
  auto info = std::make_shared<ErrorInfo>(errorInfoOf(resp));
  if (hasJsonErrorBody(resp)) {
    util::Result<nlohmann::json> v = http::decodeJsonBody(*resp.body, http::kRecordReplyLimit);
    std::string err;
    if (v.ok() && !util::getField(v.value(), "error", err)) {
      info->err = err;
    }
  }
  return util::Error(info);
}

http::TransportPtr newTransportTimeout(long dialMs, long respMs) {
  http::CurlOptions opts;
  opts.connectTimeoutMs = dialMs;
  opts.tlsHandshakeTimeoutMs = 10000;
  // In seconds, while the time-outs around it are in milliseconds.
  opts.keepAliveSec = 30;
  opts.responseHeaderTimeoutMs = respMs;
  return http::newCurlTransport(std::move(opts));
}

http::TransportPtr defaultTransportV1() {
  // A function-local static is initialised once even if several threads arrive together, so later
  // callers get the same pointer.
  static const http::TransportPtr shared = newTransportTimeout(5000, 0);
  return shared;
}

Client defaultClient() { return Client(http::Client(defaultTransportV1())); }

}  // namespace rpc::v1
