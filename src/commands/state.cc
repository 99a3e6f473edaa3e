#include "commands/instance_action.h"
#include "commands/instance_range.h"
#include "commands/registry.h"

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

void registerState(cli::Command& root) {
  addCommand(root, "state <app>", "Inspect one or more instances' state of an velk app.", "",
             "other", stateRun, [](cli::Command& cmd) { addRangeFlags(cmd, "inspect"); });
}

}  // namespace commands
