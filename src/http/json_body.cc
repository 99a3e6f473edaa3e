/*
 * Streams a Body into the shared JSON reader through a read callback.
 */
#include "http/json_body.h"

#include "util/json_fields.h"

namespace http {

util::Result<nlohmann::json> decodeJsonBody(Body& body) {
  return util::readJsonValue([&body](char* buf, size_t n) { return body.read(buf, n); });
}

}  // namespace http
