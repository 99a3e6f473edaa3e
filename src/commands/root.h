#pragma once
// The command tree: each command file describes its command in a
// `CommandEntry`; the root lists them.

#include "cli/command.h"
#include "cmdkit/utils.h"

namespace commands {

/// The root command with every subcommand registered, built on first call.
cli::Command& rootCmd();

void registerRootFlags(cli::Command& root);

extern const CommandEntry kApplyCommand;
extern const CommandEntry kBuildCommand;
extern const CommandEntry kBuildlogCommand;
extern const CommandEntry kChdescCommand;
extern const CommandEntry kChflavorCommand;
extern const CommandEntry kChmodeCommand;
extern const CommandEntry kChverCommand;
extern const CommandEntry kEnvCommand;
extern const CommandEntry kGenCommand;
extern const CommandEntry kInfoCommand;
extern const CommandEntry kListCommand;
extern const CommandEntry kLogCommand;
extern const CommandEntry kLoginCommand;
extern const CommandEntry kPushimageCommand;
extern const CommandEntry kRegisterCommand;
extern const CommandEntry kResizeCommand;
extern const CommandEntry kRestartCommand;
extern const CommandEntry kRmversionCommand;
extern const CommandEntry kStartCommand;
extern const CommandEntry kStateCommand;
extern const CommandEntry kStopCommand;
extern const CommandEntry kUnapplyCommand;
extern const CommandEntry kUnregCommand;
extern const CommandEntry kUpgradeCommand;
extern const CommandEntry kVersionCommand;
extern const CommandEntry kVersionsCommand;

}  // namespace commands
