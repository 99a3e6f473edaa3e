#pragma once
// System call failures as error values with the operation and path named,
// e.g. "open /home/u/.zvelk/.digestauth: no such file or directory".

#include <string>

#include "util/error.h"

namespace util {

/// The error for `op` on `path` failing with `errnum`.
Error sysError(const std::string& op, const std::string& path, int errnum);

/// The system's text for `errnum` with a lower-case first letter.
std::string errnoText(int errnum);

}  // namespace util
