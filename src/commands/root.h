#pragma once
// The command tree: the root command with every command file's entry below
// it.

#include <memory>

#include "cli/command.h"

namespace commands {

/// The root command with every subcommand registered, built on first call.
cli::Command& rootCmd();

/// A tree of its own, with flag values of its own: for a test that runs
/// commands in-process, one per run.
std::unique_ptr<cli::Command> newRootCmd();

}  // namespace commands
