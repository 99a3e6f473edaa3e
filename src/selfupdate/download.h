#pragma once
// The ways a new build of the tool is fetched into the current folder.

#include <string>

#include "util/error.h"

namespace selfupdate {

/// Runs `curl --fail --location <url> -o <file>` (an HTTP error status is a
/// failure, redirects are followed) with the stall limit (`--speed-limit 1
/// --speed-time N`, N the seconds of http::stallLimitMs()) and the transport's
/// connect time-out; fails as runProgram does, and then removes `file` if
/// curl was started. The proxy http::proxyFor picks for `url` is its only
/// proxy setting, in its environment; a signal that ends the tool ends curl
/// and removes `file`.
util::Error downloadWithCurl(const std::string& url, const std::string& file);

/// Runs `wget -O <file> <url> --read-timeout=N --tries=1`, which overwrites
/// `file`; otherwise as downloadWithCurl.
util::Error downloadWithWget(const std::string& url, const std::string& file);

/// GETs `url` (unsigned) into `filepath`, created or truncated. Fails with
/// the open, request, status (other than 2xx), read, write or close error,
/// and then removes the file it created; so does a signal that ends the tool.
util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url);

}  // namespace selfupdate
