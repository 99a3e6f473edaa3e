/*
 * Captures up to 256 frames of the calling thread with backtrace and joins them into one text: a
 * heading, then a tab-indented line for each frame after its own.
 */
#include "logging/stack_trace.h"

#include <cstdio>
#include <cstdlib>

#include <execinfo.h>
#include <unistd.h>

namespace logging {

std::string stackTrace(bool allThreads) {
  constexpr int kMaxFrames = 256;
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  std::string out = "thread " + std::to_string(::gettid()) + " [running]:";
  if (allThreads) {
    out += " (the calling thread only)";
  }
  char** symbols = ::backtrace_symbols(frames, n);
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    out += "\n\t";
    // Without a symbol array the raw addresses are printed instead, and the later free accepts the
    // null pointer.
    if (symbols != nullptr) {
      out += symbols[i];
    } else {
      char addr[32];
      std::snprintf(addr, sizeof addr, "%p", frames[i]);
      out += addr;
    }
  }
  std::free(symbols);  // backtrace_symbols allocates the array with malloc
  if (out.size() > kMaxStackBytes) {
    out.resize(kMaxStackBytes);
  }
  return out;
}

}  // namespace logging
