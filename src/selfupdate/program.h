#pragma once
// Running another program and waiting for it.

#include <string>
#include <utility>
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

/// How a program is run besides its arguments.
struct ProgramOptions {
  /// Its environment is ours less the variables named here, plus `set`.
  std::vector<std::string> unset;
  std::vector<std::pair<std::string, std::string>> set;
  /// A file the program writes: if a signal ends the tool while the program
  /// runs, the program is ended first (SIGKILL) and then the file removed.
  std::string output;
  /// What the program reads on its standard input, through a pipe filled
  /// before it starts (at most 64 KiB); /dev/null when empty. For what must
  /// stay off its command line, which every user can read in /proc.
  std::string input;
};

/// Runs args[0] (found by lookPath) with its arguments passed as they are
/// (no shell sees them), with our standard output and error, `opts.input`
/// as its standard input, and none of our other descriptors; waits for it. A signal that
/// ends the tool meanwhile ends the program too. Fails with the lookup or
/// start error, or with waitStatusText unless it exited with 0.
util::Error runProgram(const std::vector<std::string>& args, const ProgramOptions& opts = {});

}  // namespace selfupdate
