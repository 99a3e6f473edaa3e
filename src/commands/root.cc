#include "commands/root.h"

#include "cmdkit/self_update.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

// One entry per command file.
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

// The root's own flags; --local and --config, which every command's run
// starts from, are the RootCommand's hosts.
struct RootOptions {
  bool update = false;
  bool showVersion = false;
};

// Not wrapped by wrapError: the root has no usage error of its own.
util::Error rootRun(const RootOptions& o, cli::Command& cmd) {
  if (o.update) {
    return updateVelkCLI();
  }
  if (o.showVersion) {
    printVersion();
    return {};
  }
  print(cmd.helpText());
  return {};
}

void bindRootFlags(RootCommand& root, RootOptions& o) {
  root.addGroup({"login", "Login Commands:"});
  root.addGroup({"essential", "Essential Commands:"});
  root.addGroup({"other", "Other Commands:"});
  root.addGroup({"deprecated", "Deprecated Commands:"});
  root.setDefaultGroup("other");

  root.persistentFlags().boolVarP(&root.hosts.local, "local", 0, false,
                                  "Connect to local backend.");
  root.persistentFlags()
      .stringVarP(&root.hosts.hostsConfigFile, "config", 0, "", "Use local host config file.")
      .valueHint = cli::ValueHint::File;
  root.flags().boolVarP(&o.update, "update", 'u', false, "Update zvelkctl to the latest version.");
  root.flags().boolVarP(&o.showVersion, "version", 'v', false, "Show version of this tool.");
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

std::unique_ptr<RootCommand> newRootCmd() {
  auto root = std::make_unique<RootCommand>();
  root->use = "zvelkctl <command>";
  root->shortText = "Tolva velk command-line tool.";
  root->longText = kRootLong;
  root->silenceErrors = true;
  root->silenceUsage = true;
  // The options live as long as the run function that holds them.
  auto options = std::make_shared<RootOptions>();
  bindRootFlags(*root, *options);
  root->run = [options](cli::Command& cmd, const Args&) { return rootRun(*options, cmd); };
  // Only what the root's listing shows is filled in here: a command's
  // flags and run function come when it is looked up.
  for (const CommandEntry* e : kCommands) {
    root->addCommand(*e);
  }
  return root;
}

RootCommand& rootCmd() {
  // Never destroyed: the process ends right after its one command, and
  // freeing the whole tree at exit would only cost start-up time's worth
  // of work again.
  static RootCommand& root = *newRootCmd().release();
  return root;
}

std::string finalErrorText(const util::Error& err) {
  return withHostHint(rootCmd().hosts, err.text());
}

}  // namespace commands
