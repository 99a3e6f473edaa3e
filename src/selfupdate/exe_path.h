#pragma once
// Where the running program's file is.

#include <string>

#include "util/error.h"

namespace selfupdate {

/// The absolute, normalised path of the running executable, read from
/// /proc/self/exe; a file replaced or removed since start keeps its old name
/// (without the kernel's " (deleted)" mark). Fails with the readlink error.
util::Result<std::string> ownExecutablePath();

}  // namespace selfupdate
