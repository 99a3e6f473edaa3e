#pragma once
// The app names on a command line: the checks every command that takes
// them makes first.

#include <string>
#include <vector>

#include "util/error.h"

namespace cmdkit {

/// A command's non-flag arguments.
using Args = std::vector<std::string>;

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

}  // namespace cmdkit
