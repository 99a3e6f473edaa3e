#pragma once
// Engine API version numbers ("1.20", "1.41").

#include <string>

#include "util/error.h"

namespace docker {

/// `v` without a leading "v" when it is MAJOR.MINOR (digits, each at most
/// 9 of them); else an error naming it.
util::Result<std::string> parseApiVersion(const std::string& v);

/// Whether version `a` is older than `b`; both as parseApiVersion returns them.
bool apiVersionLess(const std::string& a, const std::string& b);

}  // namespace docker
