#pragma once
// The process's standard streams, behind one object so that tests can
// capture what commands print and feed what they read.

#include "util/error.h"
#include "util/input.h"
#include "util/output.h"

namespace util {

struct Console {
  /// Standard output, buffered; remembers why a write failed (see
  /// stdoutWriteError()). Text written here is shown with its control
  /// characters escaped (util::ShownOutput), whatever its source; bytes()
  /// passes bytes through unchanged.
  Output* out;
  /// Standard error, unbuffered; shown as standard output is.
  Output* err;
  /// Standard input, read only as far as a prompt's answer.
  Input* in;
};

/// The console every command writes to; tests may point its streams elsewhere.
Console& console();

/// The process's own standard output and error, whatever the console points
/// to.
Output& stdoutOutput();
Output& stderrOutput();

/// errno of the first failed write to the process's standard output through
/// the console, 0 while none failed (EPIPE: the reader went away).
int stdoutWriteError();

/// Flushes the console's standard output; fails with "write /dev/stdout:
/// <reason>" once a write to it has failed, so that a command stops instead
/// of working for output nobody can see.
Error checkOutput();

}  // namespace util
