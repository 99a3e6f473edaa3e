#pragma once
// The build log of a version: asked from the hub, downloaded from the address
// it gives. Shared by `buildlog` and `log -b`.

#include <cstdint>
#include <string>

#include "http/client.h"
#include "http/transport.h"
#include "hub/client.h"
#include "logging/request_logger.h"
#include "util/error.h"

namespace cmdkit {

/// The body of a failed log download: its "error" member (name in any case).
struct BuildLogErr {
  std::string Error;
};

/// The message of a failed download's body: the "error" member, "Unknown
/// error" when that is empty or missing, or the decoder's error text when
/// the body is not such a JSON object. Reads one JSON value; does not close.
std::string obtainLogRespErrorMsg(http::Body& body);

/// Prints the build log of `velk` version `ver` (> 0) byte for byte on
/// standard output. The hub gives the address; the download goes through
/// `http`, unsigned. Fails with a -2 error "Retrieve build log failed: " and
/// the (translated) reason.
util::Error retrieveBuildLog(const hub::Client& client, logging::xlog::Logger& xl,
                             const std::string& velk, int32_t ver,
                             const http::Client& http = http::Client());

}  // namespace cmdkit
