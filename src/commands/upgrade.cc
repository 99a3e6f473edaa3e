#include "commands/instance_range.h"
#include "commands/registry.h"

namespace commands {
namespace {

util::Error runUpgradeCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  return notAvailable("upgrade");
}

util::Error upgradeRun(cli::Command&, const Args& args) { return runUpgradeCmd(args); }

}  // namespace

void registerUpgrade(cli::Command& root) {
  auto& cmd = addCommand(root, "upgrade <app>", "Upgrade one or more instances of an velk app.", "",
                         "other", upgradeRun);
  addRangeFlags(cmd, "upgrade");
}

}  // namespace commands
