#pragma once
// Severity levels of log lines and the options of the line header.

#include <string_view>

namespace logging {

/// Severity of a line; lines below a logger's output level are dropped.
enum Level : int {
  LevelDebug = 0,
  LevelInfo = 1,
  LevelWarn = 2,
  LevelError = 3,
  LevelPanic = 4,
  LevelFatal = 5,
};

inline constexpr int kLevelCount = 6;

/// Header text of each level, indexed by the level.
inline constexpr std::string_view levels[kLevelCount] = {
    "[DEBUG]", "[INFO]", "[WARN]", "[ERROR]", "[PANIC]", "[FATAL]",
};

/// Header options, combined as a bit set.
inline constexpr int FlagDate = 1;          ///< local date as year/month/day
inline constexpr int FlagTime = 2;          ///< local time as hours:minutes:seconds
inline constexpr int FlagMicroseconds = 4;  ///< time with 6-digit microseconds (implies the time)
inline constexpr int FlagLongFile = 8;      ///< caller's full source path and line
inline constexpr int FlagShortFile = 16;    ///< caller's path after its last "/" (wins over long)
inline constexpr int FlagModule = 32;       ///< with FlagShortFile: cut after the last "/src/"
inline constexpr int FlagLevel = 64;        ///< the level's header text
/// The options of `Std`: date, time, microseconds, short file, module, level.
inline constexpr int FlagStd = 119;

}  // namespace logging
