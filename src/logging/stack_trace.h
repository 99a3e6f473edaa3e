#pragma once
// Best-effort stack traces for the logger's stack operations.

#include <cstddef>
#include <string>

namespace logging {

/// Most bytes of trace text a stack operation writes.
inline constexpr size_t kMaxStackBytes = 1 << 20;

/// The symbolised stack of the calling thread, one frame per line, without
/// a final newline, cut to `kMaxStackBytes`. Other threads' stacks cannot be
/// read from here, so `allThreads` only changes the heading.
std::string stackTrace(bool allThreads);

}  // namespace logging
