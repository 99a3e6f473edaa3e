#include "rpc/error_info.h"

#include <nlohmann/json.hpp>

#include "http/json_body.h"
#include "http/reason_phrase.h"
#include "util/json_fields.h"

namespace rpc {

std::string ErrorInfo::text() const { return err.empty() ? http::reasonPhrase(code) : err; }

std::string ErrorInfo::errorDetail() const {
  nlohmann::ordered_json j;
  j["error"] = err;
  j["reqid"] = reqid;
  // With no log lines the member is written as null, not as an empty array.
  j["details"] = details.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(details);
  j["code"] = code;
  // Server texts are not always valid UTF-8; they must not make this throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

ErrorInfo errorInfoOf(const http::Response& resp) {
  ErrorInfo info;
  info.details = resp.header.values("X-Log");
  info.reqid = resp.header.get("X-Reqid");
  info.code = resp.status;
  return info;
}

bool hasJsonErrorBody(const http::Response& resp) {
  if (resp.status < 300 || resp.contentLength == 0 || !resp.body) {
    return false;
  }
  std::string type = resp.header.get("Content-Type");
  // Drops parameters, so "application/json; charset=utf-8" still matches; the comparison below is
  // case-sensitive.
  type = type.substr(0, type.find(';'));
  size_t b = type.find_first_not_of(" \t");
  size_t e = type.find_last_not_of(" \t");
  type = b == std::string::npos ? std::string() : type.substr(b, e - b + 1);
  return type == "application/json";
}

std::string parseError(http::Body& body) {
  // No more than a record's bound is kept: the text is shown cut anyway, and
  // an error record is never that long, so a cut one is not decoded.
  std::string all;
  char buf[32 * 1024];
  for (;;) {
    util::Result<size_t> n = body.read(buf, sizeof buf);
    if (!n.ok()) {
      return n.error().text();
    }
    if (n.value() == 0) {
      break;
    }
    if (n.value() > http::kRecordReplyLimit - all.size()) {
      all.append(buf, http::kRecordReplyLimit - all.size());
      return all;
    }
    all.append(buf, n.value());
  }
  util::Result<nlohmann::json> v = util::parseJson(all);
  if (v.ok() && v.value().is_object()) {
    auto it = v.value().find("error");
    if (it != v.value().end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return all;
}

util::Error responseError(http::Response& resp) {
  auto info = std::make_shared<ErrorInfo>(errorInfoOf(resp));
  if (hasJsonErrorBody(resp)) {
    info->err = parseError(*resp.body);
  }
  return util::Error(info);
}

}  // namespace rpc
