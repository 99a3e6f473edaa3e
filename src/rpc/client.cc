/*
 * Offers HTTP calls in two layers: the doRequest family returns the raw reply, and the call family
 * also decodes it and turns a bad status into an error. Form and JSON variants first become a body
 * with a type and a length, then meet in doRequestWith64. From there, as from doRequest, the
 * request goes through do_ and sendCall. The call family hands the result to finish, which settles
 * it through callRet. A body passed in belongs to the call from then on.
 */
#include "rpc/client.h"

#include "http/body.h"

namespace rpc {
namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";

}  // namespace

// The single way out to the transport, where the client's own user agent is supplied.
util::Result<http::ResponsePtr> Client::do_(Logger* l, http::Request& req) const {
  return sendCall(http_, l, req, userAgent_);
}

// Sends neither a body nor a Content-Type, unlike call(), which goes through doRequestWith64.
util::Result<http::ResponsePtr> Client::doRequest(Logger* l, std::string method,
                                                  std::string url) const {
  util::Result<http::Request> req = http::newRequest(std::move(method), std::move(url));
  if (!req.ok()) {
    return req.error();
  }
  return do_(l, req.value());
}

// The 32-bit length can declare at most 2147483647 bytes; it is widened here, and larger bodies
// need the 64-bit variant.
util::Result<http::ResponsePtr> Client::doRequestWith(Logger* l, std::string method,
                                                      std::string url, const std::string& bodyType,
                                                      std::unique_ptr<http::Body> body,
                                                      int32_t length) const {
  return doRequestWith64(l, std::move(method), std::move(url), bodyType, std::move(body), length);
}

util::Result<http::ResponsePtr> Client::doRequestWith64(Logger* l, std::string method,
                                                        std::string url,
                                                        const std::string& bodyType,
                                                        std::unique_ptr<http::Body> body,
                                                        int64_t length) const {
  // If the URL does not parse, newRequestWith has already closed the body, so the error can be
  // returned as it is.
  util::Result<http::Request> req =
      newRequestWith(std::move(method), std::move(url), bodyType, std::move(body), length);
  if (!req.ok()) {
    return req.error();
  }
  return do_(l, req.value());
}

util::Result<http::ResponsePtr> Client::doRequestWithForm(Logger* l, std::string method,
                                                          std::string url,
                                                          const util::Values& form) const {
  if (method == "GET" || method == "HEAD" || method == "DELETE") {
    return doRequest(l, std::move(method), urlWithForm(url, form));
  }
  std::string encoded = util::encodeForm(form);
  // The size must be read before the text is moved into the body.
  int64_t n = static_cast<int64_t>(encoded.size());
  return doRequestWith64(l, std::move(method), std::move(url), kFormType,
                         http::stringBody(std::move(encoded)), n);
}

namespace {

// A JSON body (plain or key-order keeping), once encoded.
util::Result<http::ResponsePtr> withJsonText(const Client& c, Logger* l, std::string method,
                                             std::string url, util::Result<std::string> text) {
  // Text that could not be encoded ends the call before anything is sent.
  if (!text.ok()) {
    return text.error();
  }
  // Taken in a statement of its own: inside the call below, the order of evaluating arguments is
  // not fixed, and the text might already have been moved away.
  int64_t n = static_cast<int64_t>(text.value().size());
  return c.doRequestWith64(l, std::move(method), std::move(url), "application/json",
                           http::stringBody(std::move(text).value()), n);
}

}  // namespace

// A plain json object is written with its keys sorted; the ordered_json overload keeps them in the
// order of insertion.
util::Result<http::ResponsePtr> Client::doRequestWithJson(Logger* l, std::string method,
                                                          std::string url,
                                                          const nlohmann::json& v) const {
  return withJsonText(*this, l, std::move(method), std::move(url), encodeJson(v));
}

util::Result<http::ResponsePtr> Client::doRequestWithJson(Logger* l, std::string method,
                                                          std::string url,
                                                          const nlohmann::ordered_json& v) const {
  return withJsonText(*this, l, std::move(method), std::move(url), encodeJson(v));
}

// A failed send has no reply to settle, so its error is returned and `ret` is not called.
// Otherwise `resp` owns the reply until callRet has drained and closed its body. No logger is
// needed here, as sendCall has already passed on the X-Log values.
util::Error Client::finish(const Decoder& ret, util::Result<http::ResponsePtr> resp) const {
  if (!resp.ok()) {
    return resp.error();
  }
  return callRet(nullptr, ret, *resp.value());
}

// Declares a form of length 0 with no body object, whatever the method.
util::Error Client::call(Logger* l, const Decoder& ret, std::string method, std::string url) const {
  return finish(ret, doRequestWith64(l, std::move(method), std::move(url), kFormType, nullptr, 0));
}

util::Error Client::callWith(Logger* l, const Decoder& ret, std::string method, std::string url,
                             const std::string& bodyType, std::unique_ptr<http::Body> body,
                             int32_t length) const {
  return finish(
      ret, doRequestWith(l, std::move(method), std::move(url), bodyType, std::move(body), length));
}

util::Error Client::callWith64(Logger* l, const Decoder& ret, std::string method, std::string url,
                               const std::string& bodyType, std::unique_ptr<http::Body> body,
                               int64_t length) const {
  return finish(ret, doRequestWith64(l, std::move(method), std::move(url), bodyType,
                                     std::move(body), length));
}

// For GET, HEAD and DELETE the form ends up in the URL, as in doRequestWithForm.
util::Error Client::callWithForm(Logger* l, const Decoder& ret, std::string method, std::string url,
                                 const util::Values& form) const {
  return finish(ret, doRequestWithForm(l, std::move(method), std::move(url), form));
}

// An encoding failure reaches finish as a failed result, so it comes back just like a transport
// error.
util::Error Client::callWithJson(Logger* l, const Decoder& ret, std::string method, std::string url,
                                 const nlohmann::json& v) const {
  return finish(ret, doRequestWithJson(l, std::move(method), std::move(url), v));
}

util::Error Client::callWithJson(Logger* l, const Decoder& ret, std::string method, std::string url,
                                 const nlohmann::ordered_json& v) const {
  return finish(ret, doRequestWithJson(l, std::move(method), std::move(url), v));
}

// The logger is not read. What this edition adds to the shared handling is responseError, which
// builds the error for replies that did not succeed.
util::Error callRet(Logger*, const Decoder& ret, http::Response& resp) {
  return finishCall(ret, resp, &responseError);
}

}  // namespace rpc
