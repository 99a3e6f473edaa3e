#include "rpc/call.h"

#include <nlohmann/json.hpp>

#include "rpc/body.h"
#include "rpc/json_body.h"

namespace rpc {
namespace {

template <class J>
util::Result<std::string> dump(const J& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception& e) {
    std::string msg = e.what();
    size_t close = msg.find("] ");
    return util::Error::plain("json: " +
                              (close == std::string::npos ? msg : msg.substr(close + 2)));
  }
}

}  // namespace

util::Result<ResponsePtr> sendCall(const HttpClient& http, Logger* l, Request& req,
                                   const std::string& userAgent) {
  if (l != nullptr) {
    req.header.set("X-Reqid", l->reqId());
  }
  if (req.header.get("User-Agent").empty()) {
    req.header.set("User-Agent", userAgent);
  }
  util::Result<ResponsePtr> resp = http.send(req);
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

util::Result<Request> newRequestWith(std::string method, std::string url,
                                     const std::string& bodyType, std::unique_ptr<Body> body,
                                     int64_t length) {
  util::Result<Request> req = newRequest(std::move(method), std::move(url));
  if (!req.ok()) {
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

util::Error finishCall(const Decoder& ret, Response& resp, util::Error (*errorOf)(Response&)) {
  struct Drain {
    Response& r;
    ~Drain() {
      if (r.body) {
        // The call's outcome is decided by now; a failed read of the rest
        // only costs the connection its reuse.
        (void)discardAll(*r.body);
        r.body->close();
      }
    }
  } drain{resp};

  if (resp.status >= 200 && resp.status <= 299) {
    if (ret && resp.contentLength != 0 && resp.body) {
      util::Result<nlohmann::json> v = decodeJsonBody(*resp.body);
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
