#include "cmdkit/build_log.h"

#include <nlohmann/json.hpp>

#include "cmdkit/console_lines.h"
#include "cmdkit/errdef.h"
#include "http/json_body.h"
#include "util/console.h"
#include "util/json_fields.h"

namespace cmdkit {

util::Error fromJson(const nlohmann::json& v, BuildLogErr& out) {
  return util::getField(v, "error", out.Error);
}

namespace {

const char* const Prefix = "Retrieve build log failed: ";

// Copies to standard output as it comes; the log may be long. Fails with
// the read error once what arrived has been printed, or with the write
// error when standard output no longer takes anything.
util::Error copyToOut(http::Body& body) {
  // The build's own output, byte for byte: not a message of the tool.
  util::Output& out = util::console().out->bytes();
  return body.forEachPiece([&](std::string_view piece) {
    out.write(piece);
    return out.error() == 0 ? util::Error() : util::checkOutput();
  });
}

}  // namespace

std::string obtainLogRespErrorMsg(http::Body& body) {
  util::Result<nlohmann::json> v = http::decodeJsonBody(body, http::kRecordReplyLimit);
  if (!v.ok()) {
    return v.error().text();
  }
  BuildLogErr rec;
  if (util::Error err = util::decodeJson(v.value(), rec)) {
    return err.text();
  }
  return rec.Error.empty() ? "Unknown error" : rec.Error;
}

util::Error retrieveBuildLog(const hub::Client& client, logging::xlog::Logger& xl,
                             const std::string& velk, int32_t ver, const http::Client& http) {
  util::Result<std::string> url = client.Buildlog(&xl, velk, ver);
  if (!url.ok()) {
    return remoteFailure(xl, Prefix, url.error(), CmdLog);
  }
  util::Result<http::ResponsePtr> resp = http.get(url.value());
  if (!resp.ok()) {
    return remoteFailure(xl, Prefix, resp.error(), CmdLog);
  }
  http::Response& r = *resp.value();
  if (r.status >= 200 && r.status <= 299) {
    util::Error err = copyToOut(*r.body);
    r.body->close();
    if (err) {
      // What arrived is printed; a cut-off log must not pass for the whole.
      return localError(std::string(Prefix) + err.text());
    }
    return {};
  }
  std::string msg = obtainLogRespErrorMsg(*r.body);
  r.body->close();
  return remoteError(xl.reqId(), Prefix + readableErrorMsg(msg, CmdLog));
}

}  // namespace cmdkit
