#pragma once
// The process's standard streams, behind one object so that tests can
// capture what commands print and feed what they read.

#include <iostream>

#include "util/error.h"

namespace util {

struct Console {
  /// Standard output, written with write(2) through a buffer of our own that
  /// remembers why a write failed (see stdoutWriteError()).
  std::ostream* out;
  std::ostream* err = &std::cerr;
  std::istream* in = &std::cin;
};

/// The console every command writes to; tests may point its streams elsewhere.
Console& console();

/// errno of the first failed write to the process's standard output through
/// the console, 0 while none failed (EPIPE: the reader went away).
int stdoutWriteError();

/// Flushes the console's standard output; fails with "write /dev/stdout:
/// <reason>" once a write to it has failed, so that a command stops instead
/// of working for output nobody can see.
Error checkOutput();

}  // namespace util
