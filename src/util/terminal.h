#pragma once
// Reading a secret from the terminal without echo.

#include <string>

#include "util/error.h"

namespace util {

/// Reads one line from terminal `fd` with echo off and restores the
/// terminal on every way out (an interrupt included). Fails at once when
/// `fd` is not a terminal, and at end of input before anything was typed.
/// The line end is not part of the result.
Result<std::string> readPassword(int fd);

}  // namespace util
