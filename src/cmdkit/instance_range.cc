/*
 * Turns the index and range flags into a pair of instance numbers, and prints instance states. The
 * range text is tried first, then the index, and only without both is the hub asked for its
 * instance count. Bad flags come back as usage errors, while a failed hub request goes through
 * remoteFailure.
 */
#include "cmdkit/instance_range.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "cmdkit/console_lines.h"
#include "cmdkit/errdef.h"
#include "util/error.h"
#include "util/parse_int.h"
#include "util/time_source.h"

namespace cmdkit {

namespace {

// Keeps empty pieces: "1:" gives "1" and "", and "1:2:3" gives three pieces. The caller can so
// tell a wrong number of colons from a bad integer.
std::vector<std::string> splitColon(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t c = s.find(':', start);
    parts.push_back(s.substr(start, c == std::string::npos ? std::string::npos : c - start));
    if (c == std::string::npos) {
      return parts;
    }
    start = c + 1;
  }
}

}  // namespace

void addRangeFlags(cli::FlagSet& flags, RangeOptions& o, const std::string& verb) {
  flags.intVarP(&o.instIndex, "index", 'i', 0,
                "Index of the velk app to " + verb +
                    ", if -r/--range parameter supplied, this parameter would be ignored.");
  flags.stringVarP(&o.instRange, "range", 'r', "",
                   "Range of instances to " + verb + ", in this format: <start>:<end>");
}

util::Result<std::pair<int, int>> parseRange(const std::string& range) {
  auto parts = splitColon(range);
  if (parts.size() != 2) {
    return usageError("Invalid range format supplied, it should be in format: -r<start>:<end>");
  }
  // The bounds make the casts to int below lossless; 99999999999 fails here and is reported as not
  // an integer. Negative numbers pass, so "-2:-1" gives (-2, -1).
  util::Result<int64_t> start = util::parseInt(parts[0], INT_MIN, INT_MAX);
  util::Result<int64_t> end = util::parseInt(parts[1], INT_MIN, INT_MAX);
  if (!start.ok() || !end.ok()) {
    return usageError("Start/end of range should be integer.");
  }
  if (start.value() > end.value()) {
    return usageError("Start index cannot be larger than end index, please switch them.");
  }
  return std::make_pair(static_cast<int>(start.value()), static_cast<int>(end.value()));
}

util::Result<std::pair<int, int>> processIndexRange(const std::string& velkApp,
                                                    logging::xlog::Logger& xl,
                                                    const hub::Client& client,
                                                    const RangeOptions& o) {
  // A range wins before the index is even checked: index -1 with range "1:2" gives (1, 2).
  if (!o.instRange.empty()) {
    return parseRange(o.instRange);
  }
  if (o.instIndex < 0) {
    return usageError("Index of instance invalid, it should be larger than 0.");
  }
  // Zero is the flag's default and stands for no index, so it falls through to the hub query, also
  // when typed out.
  if (o.instIndex > 0) {
    return std::make_pair(o.instIndex, o.instIndex);
  }
  auto info = client.Info(&xl, velkApp);
  if (!info.ok()) {
    return remoteFailure(xl, "Failed to fetch velk app instances info: ", info.error(), CmdStart);
  }
  if (info.value().Duplication == 0) {
    println(
        "You do not have any instance for the velk app, create one or more instances via "
        "`zvelkctl resize` command");
    // Returned as an error so that the caller stops before its first step, though the exit status
    // is 0.
    return util::Error::make<util::ExitRequest>(0);
  }
  // The count goes out again as a signed 32-bit index.
  if (info.value().Duplication > static_cast<uint32_t>(INT_MAX)) {
    return remoteFailure(
        xl, "Failed to fetch velk app instances info: ",
        util::Error::plain("instance count " + std::to_string(info.value().Duplication) +
                           " is out of range"),
        CmdStart);
  }
  return std::make_pair(1, static_cast<int>(info.value().Duplication));
}

std::string fmtUptime(std::time_t ago) {
  long long elapsed = static_cast<long long>(util::nowSeconds() - ago);
  if (elapsed < 0) {
    // A start time ahead of the local clock: no time has passed yet.
    elapsed = 0;
  }
  // For 90061 elapsed seconds this gives 1 second, 1501 % 60 = 1 minute and 25 hours, which are
  // split below into 1 day and 1 hour.
  long long seconds = elapsed % 60;
  long long minutes = (elapsed / 60) % 60;
  long long hours = elapsed / 3600;
  char buf[64];
  if (hours >= 1) {
    long long days = hours / 24;
    hours %= 24;
    if (days > 0) {
      std::snprintf(buf, sizeof buf, "%lld days, %.2lld:%.2lld:%.2lld", days, hours, minutes,
                    seconds);
    } else {
      std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld", hours, minutes, seconds);
    }
  } else if (minutes >= 1) {
    std::snprintf(buf, sizeof buf, "00:%.2lld:%.2lld", minutes, seconds);
  } else {
    std::snprintf(buf, sizeof buf, "00:00:%.2lld", seconds);
  }
  return buf;
}

void printAppState(const std::vector<hub::InstanceState>& states) {
  for (const auto& s : states) {
    std::string line = "instance " + std::to_string(s.Index) + "\tv" + std::to_string(s.Version) +
                       "\t" + s.Flavor + "\t";
    // An error takes the place of both state and uptime, even when the state is Running.
    if (!s.Error.empty()) {
      line += "[error] " + s.Error;
    } else {
      line += "[state] " + s.State;
      // Without a start time above zero the uptime is left out; it would otherwise be counted from
      // the Unix epoch.
      if (s.State == "Running" && s.StartedAt > 0) {
        line += "\t[uptime] " + fmtUptime(static_cast<std::time_t>(s.StartedAt));
      }
    }
    println(line);
  }
}

}  // namespace cmdkit
