#include "commands/instance_range.h"
#include "commands/registry.h"

namespace commands {
namespace {

util::Error runStateCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  return notAvailable("state");
}

util::Error stateRun(cli::Command&, const Args& args) { return runStateCmd(args); }

}  // namespace

void registerState(cli::Command& root) {
  auto& cmd =
      addCommand(root, "state <app>", "Inspect one or more instances' state of an velk app.", "",
                 "other", stateRun);
  addRangeFlags(cmd, "inspect");
}

}  // namespace commands
