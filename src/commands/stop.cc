#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runStopCmd(const Args& args) { return runRangeCommand(args, {stopStep()}); }

util::Error stopRun(cli::Command&, const Args& args) { return runStopCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", stopRun);
  addRangeFlags(cmd, "stop");
}

}  // namespace

extern const CommandEntry kStopCommand{"stop <app>", "Stop one or more instances of an velk app.",
                                       "other", setupCommand};

}  // namespace commands
