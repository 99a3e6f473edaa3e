#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runChangeFlavorCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("chflavor");
}

util::Error chflavorRun(cli::Command&, const Args& args) { return runChangeFlavorCmd(args); }

}  // namespace

void registerChflavor(cli::Command& root) {
  addCommand(root, "chflavor <app>",
             "Change hardware configuration in which the velk app is running.",
             "Change hardware configuration in which the velk app is running. The configuration "
             "only take effect after rebooting the running velk app instances.",
             "other", chflavorRun);
}

}  // namespace commands
