#include "commands/instance_range.h"
#include "commands/registry.h"

namespace commands {
namespace {

util::Error runRestartCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  return notAvailable("restart");
}

util::Error restartRun(cli::Command&, const Args& args) { return runRestartCmd(args); }

}  // namespace

void registerRestart(cli::Command& root) {
  auto& cmd = addCommand(root, "restart <app>", "Restart one or more instances of an velk app.", "",
                         "other", restartRun);
  addRangeFlags(cmd, "restart");
}

}  // namespace commands
