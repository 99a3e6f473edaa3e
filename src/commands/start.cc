#include "commands/instance_action.h"
#include "commands/instance_range.h"
#include "commands/registry.h"

namespace commands {
namespace {

util::Error runStartCmd(const Args& args) { return runRangeCommand(args, {startStep()}); }

util::Error startRun(cli::Command&, const Args& args) { return runStartCmd(args); }

}  // namespace

void registerStart(cli::Command& root) {
  addCommand(root, "start <app>", "Start one or more instances of an velk app.", "", "other",
             startRun, [](cli::Command& cmd) { addRangeFlags(cmd, "start"); });
}

}  // namespace commands
