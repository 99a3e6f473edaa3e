/*
 * Declares the accessor of the root command and a row of functions that share one signature, each
 * taking the root by reference and returning nothing.
 */
#pragma once
// Start-up registration: each command file adds its command to the root.

#include "cli/command.h"

namespace commands {

/// The root command with every subcommand registered, built on first call.
cli::Command& rootCmd();

// The root arrives as a parameter, so these can work on a tree that is still being built without
// calling rootCmd() for it. With a void return, a caller gets no error value to check.
void registerApply(cli::Command& root);
void registerBuild(cli::Command& root);
void registerBuildlog(cli::Command& root);
void registerChdesc(cli::Command& root);
void registerChflavor(cli::Command& root);
void registerChmode(cli::Command& root);
void registerChver(cli::Command& root);
void registerEnv(cli::Command& root);
void registerGen(cli::Command& root);
void registerInfo(cli::Command& root);
void registerList(cli::Command& root);
void registerLog(cli::Command& root);
void registerLogin(cli::Command& root);
void registerPushimage(cli::Command& root);
void registerRegister(cli::Command& root);
void registerResize(cli::Command& root);
void registerRestart(cli::Command& root);
void registerRmversion(cli::Command& root);
void registerRootFlags(cli::Command& root);
void registerStart(cli::Command& root);
void registerState(cli::Command& root);
void registerStop(cli::Command& root);
void registerUnapply(cli::Command& root);
void registerUnreg(cli::Command& root);
void registerUpgrade(cli::Command& root);
void registerVersion(cli::Command& root);
void registerVersions(cli::Command& root);

}  // namespace commands
