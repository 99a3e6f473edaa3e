/*
 * Works out which instances a command acts on and prints their state. processIndexRange reads the
 * values that addRangeFlags bound to the shared flags variables, so the command line must be
 * parsed before it runs; it asks the hub only when neither a range nor an index was given.
 * printAppState writes one line per instance and uses fmtUptime for the running ones.
 */
#include "commands/instance_range.h"

#include <cstdio>

#include "commands/errdef.h"
#include "commands/flags.h"
#include "util/error.h"

namespace commands {

// The clock fmtUptime reads on each call; assigning another function here changes the time it
// measures against.
std::function<std::time_t()> uptimeNow = [] { return std::time(nullptr); };

namespace {

// A decimal integer with an optional sign and nothing else.
bool parseInt(const std::string& s, int& out) {
  // Skips one leading sign; a lone sign or an empty string then has no digits left and is refused.
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) {
    return false;
  }
  long long v = 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') {
      return false;
    }
    v = v * 10 + (s[k] - '0');
    // The bound is one above the largest int so that "-2147483648" still passes. Checking after
    // each digit also keeps v far from overflow, however long the text.
    if (v > 2147483648LL) {
      return false;
    }
  }
  if (s[0] == '-') {
    v = -v;
  }
  // Refuses 2147483648 without a minus sign, which the loop let through.
  if (v > 2147483647LL) {
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// Keeps empty parts, so the caller can count colons by size: "1:3" gives two parts, "5" one,
// "1:2:3" three, and ":" two empty ones.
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

void addRangeFlags(cli::Command& cmd, const std::string& verb) {
  cmd.flags().intVarP(&flags::instIndex, "index", 'i', 0,
                      "Index of the velk app to " + verb +
                          ", if -r/--range parameter supplied, this parameter would be ignored.");
  cmd.flags().stringVarP(&flags::instRange, "range", 'r', "",
                         "Range of instances to " + verb + ", in this format: <start>:<end>");
}

// Returns an inclusive pair. A range wins over an index, an index of 4 becomes (4, 4), and index
// 0, the default, means all instances: with a Duplication of 3 that is (1, 3).
util::Result<std::pair<int, int>> processIndexRange(const std::string& velkApp, xlog::Logger& xl,
                                                    const hub::Client& client) {
  if (!flags::instRange.empty()) {
    auto parts = splitColon(flags::instRange);
    if (parts.size() != 2) {
      return usageError("Invalid range format supplied, it should be in format: -r<start>:<end>");
    }
    int start = 0;
    int end = 0;
    if (!parseInt(parts[0], start) || !parseInt(parts[1], end)) {
      return usageError("Start/end of range should be integer.");
    }
    if (start > end) {
      return usageError("Start index cannot be larger than end index, please switch them.");
    }
    return std::make_pair(start, end);
  }
  if (flags::instIndex < 0) {
    return usageError("Index of instance invalid, it should be larger than 0.");
  }
  if (flags::instIndex > 0) {
    return std::make_pair(flags::instIndex, flags::instIndex);
  }
  auto info = client.Info(&xl, velkApp);
  if (!info.ok()) {
    return remoteFailure(xl, "Failed to fetch velk app instances info: ", info.error(), CmdStart);
  }
  if (info.value().Duplication == 0) {
    println(
        "You do not have any instance for the velk app, create one or more instances via "
        "`zvelkctl resize` command");
    // Having no instances is no failure, but there is no range to return either; the exit request
    // travels as an error with code 0, so the caller stops.
    return util::Error::make<util::ExitRequest>(0);
  }
  return std::make_pair(1, static_cast<int>(info.value().Duplication));
}

// Days appear only from 24 hours on: 93784 seconds is 26 hours, 3 minutes and 4 seconds, shown as
// "1 days, 02:03:04".
std::string fmtUptime(std::time_t ago) {
  long long elapsed = static_cast<long long>(uptimeNow() - ago);
  if (elapsed < 0) {
    // A start time ahead of the local clock: no time has passed yet.
    elapsed = 0;
  }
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
    // An error takes the place of the state, and such a line carries no uptime.
    if (!s.Error.empty()) {
      line += "[error] " + s.Error;
    } else {
      line += "[state] " + s.State;
      // A StartedAt of 0 would otherwise count as running since 1970.
      if (s.State == "Running" && s.StartedAt > 0) {
        line += "\t[uptime] " + fmtUptime(static_cast<std::time_t>(s.StartedAt));
      }
    }
    println(line);
  }
}

}  // namespace commands
