#pragma once
// Reading the small local files the tool depends on (the hosts file, saved
// logins, velk.yaml), which a user may have replaced by something else.

#include <cstddef>
#include <string>

#include "util/error.h"

namespace util {

/// Limit of readSmallFile: far above any file the tool writes or reads.
inline constexpr size_t kSmallFileLimit = size_t{1} << 20;

/// The whole content of `path`. Opening never blocks: a named pipe without a
/// writer reads as empty, while a pipe that carries data (`<(...)`,
/// /dev/stdin) is read to its end. A directory is refused, and reading stops
/// with an error after `limit` bytes (/dev/zero ends too). Every error names
/// the path: "open P: ...", "read P: is a directory", "read P: larger than
/// 1 MiB".
Result<std::string> readSmallFile(const std::string& path, size_t limit = kSmallFileLimit);

}  // namespace util
