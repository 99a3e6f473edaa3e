#pragma once
// Helpers shared by the command files.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "cli/command.h"
#include "logging/request_logger.h"
#include "util/error.h"

namespace cmdkit {

using Args = std::vector<std::string>;

/// A command as the root's listing shows it, and the function that adds
/// the rest (help text, flags and run function: `setupFrom`) when the command is looked up.
/// Constant data: until a run looks a command up, it is not even made.
using CommandEntry = cli::CommandStub;

/// The usage error of every command that needs an app name.
util::Error missingAppName();
/// The usage error of commands that take exactly one app.
util::Error moreThanOneApp();
/// The -1 error of an app name that cannot be a hub path segment ("", "."
/// or ".."); none for any other name.
util::Error checkAppName(const std::string& app);
/// At least one app name (else missingAppName()), each passing checkAppName.
util::Error checkAppNames(const Args& args);
/// Exactly one app name, else missingAppName() or moreThanOneApp(), and
/// one that passes checkAppName.
util::Error checkOneApp(const Args& args);

/// Writes `text` and a newline to the console's standard output.
void println(const std::string& text);
/// Writes `text` as is to the console's standard output.
void print(const std::string& text);

/// The -2 error of a failed remote call: `prefix` followed by the call's
/// error text translated for `kind`, with the logger's request id.
util::Error remoteFailure(const logging::xlog::Logger& xl, const std::string& prefix,
                          const util::Error& err, int kind);

/// "2016-10-12 14:03:05 +0800 CST" in the local time zone.
std::string formatLocalTime(std::time_t t);

/// "2016-10-26 14:11:05.5 +0800 CST" in the local time zone, from
/// nanoseconds since the Unix epoch; the fraction loses its trailing zeros
/// and is left out when zero.
std::string formatLocalTimeNs(int64_t nanos);

/// Name of an access mode number: PUBLIC, PROTECTED, PRIVATE or UNKNOWN.
std::string aclModeName(int mode);

}  // namespace cmdkit
