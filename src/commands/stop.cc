#include "commands/instance_action.h"
#include "commands/instance_range.h"
#include "commands/registry.h"

namespace commands {
namespace {

util::Error runStopCmd(const Args& args) { return runRangeCommand(args, {stopStep()}); }

util::Error stopRun(cli::Command&, const Args& args) { return runStopCmd(args); }

}  // namespace

void registerStop(cli::Command& root) {
  addCommand(root, "stop <app>", "Stop one or more instances of an velk app.", "", "other", stopRun,
             [](cli::Command& cmd) { addRangeFlags(cmd, "stop"); });
}

}  // namespace commands
