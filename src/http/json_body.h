#pragma once
// Reading a JSON value from a streamed body.

#include <nlohmann/json_fwd.hpp>

#include "http/transport.h"
#include "util/error.h"

namespace http {

/// Reads one JSON value from `body`, and no more of the body than the
/// piece the value ends in. Fails with the body's read error, or as
/// util::readJsonValue ("unexpected end of JSON input" for an empty body).
util::Result<nlohmann::json> decodeJsonBody(Body& body);

}  // namespace http
