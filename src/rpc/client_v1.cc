#include "rpc/client_v1.h"

#include "rpc/body.h"
#include "rpc/curl_transport.h"
#include "rpc/error_info.h"
#include "rpc/json_body.h"
#include "util/json_fields.h"

namespace rpc::v1 {
namespace {

std::string& userAgentSetting() {
  static std::string ua = "zvelk-rpc/1.0";
  return ua;
}

constexpr const char* kFormType = "application/x-www-form-urlencoded";

}  // namespace

const std::string& userAgent() { return userAgentSetting(); }
void setUserAgent(std::string ua) { userAgentSetting() = std::move(ua); }

Client::Client() : http_(defaultTransportV1()) {}

util::Result<ResponsePtr> Client::do_(Logger* l, Request& req) const {
  return sendCall(http_, l, req, userAgent());
}

util::Result<ResponsePtr> Client::send(Logger* l, std::string method, std::string url) const {
  util::Result<Request> req = newRequest(std::move(method), std::move(url));
  if (!req.ok()) {
    return req.error();
  }
  return do_(l, req.value());
}

util::Result<ResponsePtr> Client::get(Logger* l, std::string url) const {
  return send(l, "GET", std::move(url));
}
util::Result<ResponsePtr> Client::head(Logger* l, std::string url) const {
  return send(l, "HEAD", std::move(url));
}
util::Result<ResponsePtr> Client::del(Logger* l, std::string url) const {
  return send(l, "DELETE", std::move(url));
}
util::Result<ResponsePtr> Client::postEx(Logger* l, std::string url) const {
  return send(l, "POST", std::move(url));
}

util::Result<ResponsePtr> Client::postWith(Logger* l, std::string url, const std::string& bodyType,
                                           std::unique_ptr<Body> body, int32_t length) const {
  return postWith64(l, std::move(url), bodyType, std::move(body), length);
}

util::Result<ResponsePtr> Client::postWith64(Logger* l, std::string url,
                                             const std::string& bodyType,
                                             std::unique_ptr<Body> body, int64_t length) const {
  util::Result<Request> req =
      newRequestWith("POST", std::move(url), bodyType, std::move(body), length);
  if (!req.ok()) {
    return req.error();
  }
  return do_(l, req.value());
}

util::Result<ResponsePtr> Client::postWithForm(Logger* l, std::string url,
                                               const util::Values& form) const {
  std::string encoded = util::encodeForm(form);
  int64_t n = static_cast<int64_t>(encoded.size());
  return postWith64(l, std::move(url), kFormType, stringBody(std::move(encoded)), n);
}

util::Result<ResponsePtr> Client::postWithJson(Logger* l, std::string url,
                                               const nlohmann::json& v) const {
  util::Result<std::string> text = encodeJson(v);
  if (!text.ok()) {
    return text.error();
  }
  int64_t n = static_cast<int64_t>(text.value().size());
  return postWith64(l, std::move(url), "application/json", stringBody(std::move(text).value()), n);
}

namespace {
util::Error finish(const Decoder& ret, util::Result<ResponsePtr> resp) {
  return resp.ok() ? v1::callRet(nullptr, ret, *resp.value()) : resp.error();
}
}  // namespace

util::Error Client::call(Logger* l, const Decoder& ret, std::string url) const {
  return finish(ret, postWith64(l, std::move(url), kFormType, nullptr, 0));
}
util::Error Client::callWith(Logger* l, const Decoder& ret, std::string url,
                             const std::string& bodyType, std::unique_ptr<Body> body,
                             int32_t length) const {
  return finish(ret, postWith(l, std::move(url), bodyType, std::move(body), length));
}
util::Error Client::callWith64(Logger* l, const Decoder& ret, std::string url,
                               const std::string& bodyType, std::unique_ptr<Body> body,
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

util::Error callRet(Logger*, const Decoder& ret, Response& resp) {
  return finishCall(ret, resp, &responseError);
}

util::Error responseError(Response& resp) {
  auto info = std::make_shared<ErrorInfo>(errorInfoOf(resp));
  if (hasJsonErrorBody(resp)) {
    util::Result<nlohmann::json> v = decodeJsonBody(*resp.body);
    std::string err;
    if (v.ok() && !util::getField(v.value(), "error", err)) {
      info->err = err;
    }
  }
  return util::Error(info);
}

TransportPtr newTransportTimeout(long dialMs, long respMs) {
  CurlOptions opts;
  opts.connectTimeoutMs = dialMs;
  opts.tlsHandshakeTimeoutMs = 10000;
  opts.keepAliveSec = 30;
  opts.responseHeaderTimeoutMs = respMs;
  return newCurlTransport(std::move(opts));
}

TransportPtr defaultTransportV1() {
  static const TransportPtr shared = newTransportTimeout(5000, 0);
  return shared;
}

Client defaultClient() { return Client(HttpClient(defaultTransportV1())); }

}  // namespace rpc::v1
