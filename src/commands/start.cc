#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runStartCmd(const Args& args) { return runRangeCommand(args, {startStep()}); }

util::Error startRun(cli::Command&, const Args& args) { return runStartCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", startRun);
  addRangeFlags(cmd, "start");
}

}  // namespace

extern const CommandEntry kStartCommand{
    "start <app>", "Start one or more instances of an velk app.", "other", setupCommand};

}  // namespace commands
