#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "commands/root.h"

namespace commands {
namespace {

// Stops, then starts; only the states after the start are shown.
util::Error runRestartCmd(const Args& args) {
  return runRangeCommand(args, {stopStep(), startStep()});
}

util::Error restartRun(cli::Command&, const Args& args) { return runRestartCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", restartRun);
  addRangeFlags(cmd, "restart");
}

}  // namespace

extern const CommandEntry kRestartCommand{
    "restart <app>", "Restart one or more instances of an velk app.", "other", setupCommand};

}  // namespace commands
