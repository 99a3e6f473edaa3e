#pragma once
// What the instance commands share: their range flags and argument checks.

#include <string>

#include "cli/command.h"
#include "commands/utils.h"

namespace commands {

/// Declares -i/--index and -r/--range with help texts for `verb`
/// ("start", "stop", "inspect" ...).
void addRangeFlags(cli::Command& cmd, const std::string& verb);

/// The checks every instance command makes before it contacts the hub:
/// exactly one app name.
util::Error checkOneApp(const Args& args);

}  // namespace commands
