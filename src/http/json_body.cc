#include "http/json_body.h"

#include "util/json_fields.h"

namespace http {

util::Result<nlohmann::json> decodeJsonBody(Body& body, size_t limit) {
  size_t total = 0;
  return util::readJsonValue([&](char* buf, size_t n) -> util::Result<size_t> {
    util::Result<size_t> got = body.read(buf, n);
    if (got.ok()) {
      if (got.value() > limit - total) {
        return replyTooLarge(limit);
      }
      total += got.value();
    }
    return got;
  });
}

}  // namespace http
