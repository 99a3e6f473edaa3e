#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runUpgradeCmd(const Args& args) {
  RangeStep upgrade{"Failed to upgrade instance of velk app '",
                    [](const hub::Client& c, xlog::Logger& xl, const std::string& app, int s,
                       int e) { return c.Upgrade(&xl, app, s, e, 0); }};
  return runRangeCommand(args, {upgrade},
                         "Please restart your instance(s) to enable the upgraded version.");
}

util::Error upgradeRun(cli::Command&, const Args& args) { return runUpgradeCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", upgradeRun);
  addRangeFlags(cmd, "upgrade");
}

}  // namespace

extern const CommandEntry kUpgradeCommand{
    "upgrade <app>", "Upgrade one or more instances of an velk app.", "other", setupCommand};

}  // namespace commands
