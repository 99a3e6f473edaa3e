#pragma once
// What the build reads out of the hub's upload token.

#include <string>

#include "util/error.h"

namespace upload {

/// The object key named by upload token `t`: "<a>:<b>:<policy>", where
/// <policy> is padded URL-safe base64 of a JSON object whose "scope" is
/// "<bucket>:<key>". The key may be empty. Every failure is "invalid token".
util::Result<std::string> getKey(const std::string& t);

}  // namespace upload
