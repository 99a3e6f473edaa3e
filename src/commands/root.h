#pragma once
// The command tree: the root command with every command file's entry below
// it.

#include <memory>
#include <string>

#include "cmdkit/shape.h"
#include "util/error.h"

namespace commands {

/// The root command with every subcommand registered, built on first call.
cmdkit::RootCommand& rootCmd();

/// A tree of its own, with flag values of its own: for a test that runs
/// commands in-process, one per run.
std::unique_ptr<cmdkit::RootCommand> newRootCmd();

/// The text of the final error of a run of rootCmd(): the error's own, with
/// a hint when the build's placeholder hosts were all it had to go on.
std::string finalErrorText(const util::Error& err);

}  // namespace commands
