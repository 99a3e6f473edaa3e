#pragma once
// The generated "help" command of a tree's root.

#include <memory>
#include <string>
#include <vector>

#include "util/error.h"
#include "util/output.h"

namespace cli {

class Command;

/// The texts and run function of a new help command (not yet marked or added).
std::unique_ptr<Command> newHelpCommand();

/// Prints the help text of the command that `args` names from the root of
/// `help`'s tree (the root itself for no args) to `out`. For a name that is
/// no command, prints "Unknown help topic [`x`]." and the root's usage to
/// `err`. Always succeeds.
util::Error runHelpCommand(Command& help, const std::vector<std::string>& args, util::Output& out,
                           util::Output& err);

}  // namespace cli
