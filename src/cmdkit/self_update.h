#pragma once
// The tool's version line and self-update.

#include "util/error.h"

namespace cmdkit {

/// Prints "Tolva velk command-line tool, version: " with the tool's version
/// (util::build::VERSION, "4.2") and a newline.
void printVersion();

/// Checks the hosting site for a newer build and downloads it on request.
util::Error updateVelkCLI();

}  // namespace cmdkit
