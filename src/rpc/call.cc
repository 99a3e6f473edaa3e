#include "rpc/call.h"

#include <nlohmann/json.hpp>

#include "http/body.h"
#include "http/json_body.h"

namespace rpc {
namespace {

template <class J>
util::Result<std::string> dump(const J& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception& e) {
    std::string msg = e.what();
    // The library's messages begin with a tag such as "[json.exception.type_error.316] "; only the
    // text after it is kept, behind "json: ".
    size_t close = msg.find("] ");
    return util::Error::plain("json: " +
                              (close == std::string::npos ? msg : msg.substr(close + 2)));
  }
}

}  // namespace

util::Result<http::ResponsePtr> sendCall(const http::Client& http, Logger* l, http::Request& req,
                                         const std::string& userAgent) {
  if (l != nullptr) {
    req.header.set("X-Reqid", l->reqId());
  }
  if (req.header.get("User-Agent").empty()) {
    req.header.set("User-Agent", userAgent);
  }
  util::Result<http::ResponsePtr> resp = http.send(req);
  if (!resp.ok()) {
    return resp;
  }
  if (l != nullptr) {
    std::vector<std::string> logs = resp.value()->header.values("X-Log");
    if (!logs.empty()) {
      l->xput(logs);
    }
  }
  return resp;
}

util::Result<http::Request> newRequestWith(std::string method, std::string url,
                                           const std::string& bodyType,
                                           std::unique_ptr<http::Body> body, int64_t length) {
  util::Result<http::Request> req = http::newRequest(std::move(method), std::move(url));
  if (!req.ok()) {
    // The body is moved into the request only after this check, so here it is still ours to close.
    if (body) {
      body->close();
    }
    return req;
  }
  req.value().header.set("Content-Type", bodyType);
  req.value().body = std::move(body);
  req.value().contentLength = length;
  return req;
}

std::string urlWithForm(const std::string& url, const util::Values& form) {
  return url + (url.find('?') != std::string::npos ? "&" : "?") + util::encodeForm(form);
}

util::Error finishCall(const Decoder& ret, http::Response& resp,
                       util::Error (*errorOf)(http::Response&)) {
  struct Drain {
    http::Response& r;
    ~Drain() {
      if (r.body) {
        // The call's outcome is decided by now; a failed read of the rest
        // only costs the connection its reuse.
        (void)http::discardAll(*r.body);
        r.body->close();
      }
    }
  } drain{resp};

  if (resp.status >= 200 && resp.status <= 299) {
    if (ret && resp.contentLength != 0 && resp.body) {
      util::Result<nlohmann::json> v = http::decodeJsonBody(*resp.body, ret.limit);
      if (!v.ok()) {
        return v.error();
      }
      if (util::Error err = ret(v.value())) {
        return err;
      }
    }
    if (resp.status == 200 || resp.status == 204) {
      return {};
    }
  }
  return errorOf(resp);
}

util::Result<std::string> encodeJson(const nlohmann::json& v) { return dump(v); }
util::Result<std::string> encodeJson(const nlohmann::ordered_json& v) { return dump(v); }

}  // namespace rpc
