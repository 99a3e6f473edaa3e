/*
 * Lets the shared JSON reader pull its bytes straight from a body.
 */
#include "rpc/json_body.h"

#include "util/json_fields.h"

namespace rpc {

util::Result<nlohmann::json> decodeJsonBody(Body& body) {
  return util::readJsonValue([&body](char* buf, size_t n) { return body.read(buf, n); });
}

}  // namespace rpc
