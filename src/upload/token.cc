/*
 * Unwraps a token layer by layer: colon pieces, base64, JSON, then the halves of the scope. Each
 * layer is checked before the next is read, and the first two pieces are only counted, not
 * examined.
 */
#include "upload/token.h"

#include <vector>

#include "util/base64.h"
#include "util/json_fields.h"

namespace upload {
namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    // With no separator left, at - start is huge and substr clamps it to the end, so "" gives one
    // empty piece and "bucket:" gives two.
    out.push_back(s.substr(start, at - start));
    if (at == std::string::npos) {
      return out;
    }
    start = at + 1;
  }
}

}  // namespace

util::Result<std::string> getKey(const std::string& t) {
  const util::Error invalid = util::Error::plain("invalid token");
  std::vector<std::string> pieces = split(t, ':');
  if (pieces.size() != 3) {
    return invalid;
  }
  util::Result<std::string> policy = util::base64Decode(pieces[2], util::Base64::Url);
  if (!policy.ok()) {
    return invalid;
  }
  util::Result<nlohmann::json> v = util::parseJson(policy.value());
  if (!v.ok() || !v.value().is_object()) {
    return invalid;
  }
  std::string scope;
  if (util::getField(v.value(), "scope", scope)) {
    return invalid;
  }
  std::vector<std::string> parts = split(scope, ':');
  if (parts.size() != 2) {
    return invalid;
  }
  return parts[1];
}

}  // namespace upload
