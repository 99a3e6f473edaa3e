#include "commands/root.h"

#include <memory>

#include "cmdkit/flags.h"
#include "cmdkit/self_update.h"
#include "cmdkit/utils.h"
#include "util/console.h"

namespace commands {
namespace {

const char* const kRootLong =
    "To create, deploy, and maintain your Tolva velk apps with ease. With this tool, you can:\n"
    "    * Register/unregister an velk app;\n"
    "    * Build and deploy an velk app;\n"
    "    * List existing velk apps;\n"
    "    * Start/stop/query velk app instances;\n"
    "    * Retrieve velk app instance log;\n"
    "    * and more, please see man pages for more details.\n"
    "    * WARNING: command "
    "buildlog\u3001chver\u3001rmversion\u3001unapply\u3001unreg\u3001versions "
    "have been deprecated. It is recommended not to use them.";

util::Error rootRun(cli::Command& cmd, const Args&) {
  if (flags::update) {
    return updateVelkCLI();
  }
  if (flags::showVersion) {
    printVersion();
    return {};
  }
  print(cmd.helpText());
  return {};
}

std::unique_ptr<cli::Command> newRoot() {
  auto root = std::make_unique<cli::Command>();
  root->use = "zvelkctl <command>";
  root->shortText = "Tolva velk command-line tool.";
  root->longText = kRootLong;
  root->silenceErrors = true;
  root->silenceUsage = true;
  root->run = rootRun;
  return root;
}

// In the order of the source files, as the tool has always done.
constexpr const CommandEntry* kCommands[] = {
    &kApplyCommand,    &kBuildCommand,   &kBuildlogCommand,  &kChdescCommand,    &kChflavorCommand,
    &kChmodeCommand,   &kChverCommand,   &kEnvCommand,       &kGenCommand,       &kInfoCommand,
    &kListCommand,     &kLogCommand,     &kLoginCommand,     &kPushimageCommand, &kRegisterCommand,
    &kResizeCommand,   &kRestartCommand, &kRmversionCommand, &kStartCommand,     &kStateCommand,
    &kStopCommand,     &kUnapplyCommand, &kUnregCommand,     &kUpgradeCommand,   &kVersionCommand,
    &kVersionsCommand,
};

}  // namespace

void registerRootFlags(cli::Command& root) {
  root.addGroup({"login", "Login Commands:"});
  root.addGroup({"essential", "Essential Commands:"});
  root.addGroup({"other", "Other Commands:"});
  root.addGroup({"deprecated", "Deprecated Commands:"});
  root.setDefaultGroup("other");

  root.persistentFlags().boolVarP(&flags::local, "local", 0, false, "Connect to local backend.");
  root.persistentFlags()
      .stringVarP(&flags::hostsConfigFile, "config", 0, "", "Use local host config file.")
      .valueHint = cli::ValueHint::File;
  root.flags().boolVarP(&flags::update, "update", 'u', false,
                        "Update zvelkctl to the latest version.");
  root.flags().boolVarP(&flags::showVersion, "version", 'v', false, "Show version of this tool.");
}

cli::Command& rootCmd() {
  // Never destroyed: the process ends right after its one command, and
  // freeing the whole tree at exit would only cost start-up time's worth
  // of work again.
  static cli::Command& root = *[] {
    auto r = newRoot();
    registerRootFlags(*r);
    // Only what the root's listing shows is filled in here: a command's
    // flags and run function come when it is looked up.
    for (const CommandEntry* e : kCommands) {
      r->addCommand(*e);
    }
    return r.release();
  }();
  return root;
}

}  // namespace commands
