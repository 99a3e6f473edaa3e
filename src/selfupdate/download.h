#pragma once
// The ways a new build of the tool is fetched into the current folder.

#include <string>

#include "util/error.h"

namespace selfupdate {

/// Runs `curl <url> -o <file>`; fails as runProgram does.
util::Error downloadWithCurl(const std::string& url, const std::string& file);

/// Runs `wget <url>`, which names the file after the URL; fails as
/// runProgram does.
util::Error downloadWithWget(const std::string& url);

/// GETs `url` (unsigned) into `filepath`, created or truncated. Fails with
/// the open, request, read, write or close error; a partly written file is
/// left as it is.
util::Error downloadFileViaHTTP(const std::string& filepath, const std::string& url);

}  // namespace selfupdate
