#pragma once
// Reading a JSON value from a streamed body.

#include <nlohmann/json_fwd.hpp>

#include "http/transport.h"
#include "util/error.h"

namespace http {

/// Bounds of the replies the tool decodes: far above what a hub sends, low
/// enough that a hostile or broken server cannot take the memory (a decoded
/// value needs a few times its text). A token reply is bounded by what the
/// saved-login reader accepts.
inline constexpr size_t kRecordReplyLimit = size_t{4} << 20;  // one record, an error body
inline constexpr size_t kListReplyLimit = size_t{32} << 20;   // a list of records

/// Reads one JSON value from `body`, and no more of the body than the
/// piece the value ends in. Fails with the body's read error, with
/// replyTooLarge(limit) once more than `limit` bytes were read, or as
/// util::readJsonValue ("unexpected end of JSON input" for an empty body).
util::Result<nlohmann::json> decodeJsonBody(Body& body, size_t limit);

}  // namespace http
