#pragma once
// Time windows of the run log: duration texts, minute stamps in local time
// and the zone suffix the log service expects.

#include <chrono>
#include <functional>
#include <string>

#include "util/error.h"

namespace logview {

/// A plain number counts whole minutes (fraction dropped); anything else must
/// be a duration such as "10m", "0.5h", "90s" or "2m30s" (units ns, us, µs,
/// ms, s, m, h, an optional sign). Fails with "Invalid duration format." or,
/// above one hour, "Duration shouldn't longer than 1 hour.".
util::Result<std::chrono::nanoseconds> durationFormatter(const std::string& dur);

/// The minute stamp ("201410261411", local time) of `n` minutes ago; an `n`
/// that durationFormatter refuses (beyond an hour) counts as 0.
std::string nMinsAgo(int n);

/// `timeStr` followed by the current zone offset: "P" (east of UTC or UTC)
/// or "S" (west), then hours and minutes, e.g. "P0800", "S0500".
std::string rightPaddingTimezone(const std::string& timeStr);

struct LogWindow {
  std::string start;
  std::string end;
};

/// The window of a run-log request, both ends zone suffixed. With `from`
/// (a twelve-digit minute stamp of a real calendar date) the window is
/// [from, from + duration] on the calendar; without it, it ends now. The
/// duration is checked first; a bad stamp fails with "Invalid from time
/// format.".
util::Result<LogWindow> extractTimePeriod(const std::string& from, const std::string& duration);

/// Follow mode (time and pauses from util::timeSource()): calls `poll` with the window from four to
/// three minutes ago, pauses two minutes, and polls again, until a poll fails; returns that poll's
/// error.
util::Error followWindows(
    const std::function<util::Error(const std::string& start, const std::string& end)>& poll);

}  // namespace logview
