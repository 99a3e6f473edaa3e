#pragma once
// Helpers shared by the command files.

#include <string>
#include <vector>

#include "cli/command.h"
#include "util/error.h"

namespace commands {

using Args = std::vector<std::string>;

/// Adds a subcommand to `root` with its texts and group; its run function
/// is registered wrapped by `wrapError`.
cli::Command& addCommand(cli::Command& root, std::string use, std::string shortText,
                         std::string longText, std::string group, cli::RunFunc run);

/// The error of a command whose remote work this build does not have yet.
util::Error notAvailable(const std::string& command);

/// The usage error of every command that needs an app name.
util::Error missingAppName();
/// The usage error of commands that take exactly one app.
util::Error moreThanOneApp();

/// Writes `text` and a newline to the console's standard output.
void println(const std::string& text);
/// Writes `text` as is to the console's standard output.
void print(const std::string& text);

/// Name of an access mode number: PUBLIC, PROTECTED, PRIVATE or UNKNOWN.
std::string aclModeName(int mode);

}  // namespace commands
