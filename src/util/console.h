#pragma once
// The process's standard streams, behind one object so that tests can
// capture what commands print and feed what they read.

#include <iostream>

namespace util {

struct Console {
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  std::istream* in = &std::cin;
};

/// The console every command writes to; tests may point its streams elsewhere.
Console& console();

}  // namespace util
