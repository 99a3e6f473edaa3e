#include "selfupdate/published.h"

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "http/json_body.h"
#include "util/json_fields.h"

namespace selfupdate {

// Member names match ignoring case, as the site has written them in
// several ways.
util::Error fromJson(const nlohmann::json& v, CliBinState& out) {
  if (util::Error err = util::getField(v, "Fsize", out.Fsize)) {
    return err;
  }
  if (util::Error err = util::getField(v, "Uploaded", out.Uploaded)) {
    return err;
  }
  if (util::Error err = util::getField(v, "Hash", out.Hash)) {
    return err;
  }
  return util::getField(v, "MimeType", out.MimeType);
}

// A null reply decodes to an empty record: its hash differs from any etag,
// so the user is told and asked, and nothing is downloaded unasked.
util::Error getJson(const std::string& url, CliBinState& target) {
  util::Result<http::ResponsePtr> resp = http::Client().get(url);
  if (!resp.ok()) {
    return resp.error();
  }
  http::Body& body = *resp.value()->body;
  util::Result<nlohmann::json> v = http::decodeJsonBody(body, http::kRecordReplyLimit);
  body.close();
  if (!v.ok()) {
    return v.error();
  }
  return util::decodeJson(v.value(), target);
}

}  // namespace selfupdate
