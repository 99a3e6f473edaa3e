#pragma once
// The leveled line logger, its shared instance `Std` on standard error, and
// the process logger that writes the entry point's final error line.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/levels.h"
#include "logging/line_operations.h"
#include "logging/writer.h"
#include "util/error.h"

namespace logging {

/// The source location a line reports.
struct Caller {
  // Implicit: a call site is passed where a location is asked for.
  Caller(const CallSite& loc) : file(loc.file), line(loc.line) {}
  Caller(std::string_view f, unsigned l) : file(f), line(l) {}

  std::string_view file;  ///< empty: unknown, written "???" with line 0
  unsigned line;
};

/// Writes one line per call to its destination: prefix, header chosen by
/// the flags (levels.h), message, newline. Safe for use from several
/// threads; lines never interleave.
class Logger : public LineOperations<Logger> {
 public:
  /// Output level `LevelInfo`, counters zero.
  Logger(std::shared_ptr<Writer> out, std::string prefix, int flag);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// Writes one line at `lvl` (0 to 5) unless `lvl` is below the output
  /// level; `reqId` goes into the header in brackets when not empty,
  /// `caller` is the location reported by the file flags. A message not
  /// ending in a newline gets one, an empty message none. Returns the
  /// destination's write error.
  util::Error output(std::string_view reqId, int lvl, const Caller& caller, std::string_view s);

  /// Lines written so far, one counter per level.
  std::array<int64_t, kLevelCount> stat() const;
  int flags() const;
  void setFlags(int flag);
  std::string prefix() const;
  void setPrefix(std::string prefix);
  /// Lines below `lvl` are dropped from now on.
  void setOutputLevel(int lvl);
  int outputLevel() const { return level_.load(std::memory_order_relaxed); }

 private:
  friend class LineOperations<Logger>;
  void writeLine(int lvl, const CallSite& loc, std::string_view s) {
    (void)output({}, lvl, loc, s);
  }

  mutable std::mutex mu_;
  std::string prefix_;
  int flag_;
  // Read without the lock by the early checks of the line operations.
  std::atomic<int> level_{LevelInfo};
  std::shared_ptr<Writer> out_;
  std::string buf_;
  std::array<int64_t, kLevelCount> levelStats_{};
};

/// The shared logger: standard error, empty prefix, flags `FlagStd`, output
/// level info. Made on first use.
Logger& Std();

/// The logger of the process's own one-off lines (the final error of a
/// command): standard error, date and time, no level, no source location.
Logger& process();

/// Sets the output level of `Std`.
void setOutputLevel(int lvl);

/// A fatal line on `Std` (spaced join with newline), then exit status 1.
template <class... Rest>
[[noreturn]] void fatalln(const Operand& first, const Rest&... rest) {
  Std().fatalln(first, rest...);
}

}  // namespace logging
