#pragma once
// Request ids: the value of X-Reqid that ties a command's calls together.

#include <string>

namespace logging::xlog {

/// A new id: 16 characters of URL-safe base64 over 12 bytes, the process id
/// (32-bit, little-endian) then the current time in nanoseconds since the
/// epoch (64-bit, little-endian).
std::string defaultGenReqId();

/// The generator request loggers take their ids from; tests may replace it.
extern std::string (*genReqId)();

}  // namespace logging::xlog
