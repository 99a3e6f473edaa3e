#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runStateCmd(const Args& args) {
  RangeStep state{"Failed to inspect instances' state of velk app '",
                  [](const hub::Client& c, xlog::Logger& xl, const std::string& app, int s, int e) {
                    return c.State(&xl, app, s, e);
                  }};
  return runRangeCommand(args, {state});
}

util::Error stateRun(cli::Command&, const Args& args) { return runStateCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", stateRun);
  addRangeFlags(cmd, "inspect");
}

}  // namespace

extern const CommandEntry kStateCommand{
    "state <app>", "Inspect one or more instances' state of an velk app.", "other", setupCommand};

}  // namespace commands
