#pragma once
// The ways a new build of the tool is fetched into the current folder.

#include <string>

#include "util/error.h"

namespace selfupdate {

/// Runs `curl --fail --location <url> -o <file>` (an HTTP error status is a
/// failure, redirects are followed); fails as runProgram does, and then
/// removes `file` if curl was started.
util::Error downloadWithCurl(const std::string& url, const std::string& file);

/// Runs `wget -O <file> <url>`, which overwrites `file`; fails as runProgram
/// does, and then removes `file` if wget was started.
util::Error downloadWithWget(const std::string& url, const std::string& file);

/// GETs `url` (unsigned) into `filepath`, created or truncated. Fails with
/// the open, request, status (other than 2xx), read, write or close error,
/// and then removes the file it created.
util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url);

}  // namespace selfupdate
