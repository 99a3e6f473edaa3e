#pragma once
// What the instance commands share: their range flags and argument checks,
// the range of instances to act on, and the state lines.

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "cmdkit/app_names.h"
#include "hub/client.h"
#include "logging/request_logger.h"

namespace cmdkit {

/// The flags of the range commands.
struct RangeOptions {
  int instIndex = 0;      ///< -i/--index
  std::string instRange;  ///< -r/--range
};

/// Declares -i/--index and -r/--range, bound to `o`, with help texts for
/// `verb` ("start", "stop", "inspect" ...).
void addRangeFlags(cli::FlagSet& flags, RangeOptions& o, const std::string& verb);

/// The -r value "<start>:<end>" read as two 32-bit integers, start not
/// above end; fails with the usage error that names what is wrong.
util::Result<std::pair<int, int>> parseRange(const std::string& range);

/// The range (start, end) chosen by -r, else -i, else all instances of
/// `velkApp` (asks the hub). An app without instances prints a hint and
/// comes back as ExitRequest(0).
util::Result<std::pair<int, int>> processIndexRange(const std::string& velkApp,
                                                    logging::xlog::Logger& xl,
                                                    const hub::Client& client,
                                                    const RangeOptions& o);

/// One line per state: "instance %d\tv%d\t%s\t", then the error or the
/// state, then the uptime of a running instance.
void printAppState(const std::vector<hub::InstanceState>& states);

/// The time elapsed since `ago`: "1 days, 01:01:01", "01:00:00",
/// "00:59:59", "00:00:59".
std::string fmtUptime(std::time_t ago);

}  // namespace cmdkit
