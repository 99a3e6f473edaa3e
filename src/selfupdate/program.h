#pragma once
// Running another program and waiting for it.

#include <string>
#include <vector>

#include "util/error.h"

namespace selfupdate {

/// Where `file` would be run from, searched in $PATH as a shell would; a
/// name with a "/" is taken as it is. A match in a relative directory (".",
/// or an empty entry) is refused so that a stray program in the current
/// directory is never run. Errors start with `exec: "<file>": `.
util::Result<std::string> lookPath(const std::string& file);

/// "exit status 3", "signal: killed (core dumped)" or "wait status N".
std::string waitStatusText(int status);

/// Runs args[0] (found by lookPath) with its arguments passed as they are
/// (no shell sees them), with our standard output and error, no standard
/// input, and none of our other descriptors; waits for it. Fails with the
/// lookup or start error, or with waitStatusText unless it exited with 0.
util::Error runProgram(const std::vector<std::string>& args);

}  // namespace selfupdate
