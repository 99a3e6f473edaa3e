/*
 * Upgrades a range of instances of one app. The flags fill a RangeOptions, and runUpgradeCmd wraps
 * the hub's Upgrade call in a single RangeStep for runRangeCommand.
 */
#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

void bindUpgradeFlags(cli::FlagSet& flags, RangeOptions& o) { addRangeFlags(flags, o, "upgrade"); }

util::Error runUpgradeCmd(const RangeOptions& o, Invocation& in) {
  RangeStep upgrade{"Failed to upgrade instance of velk app '", CmdUpgrade,
                    [](const hub::Client& c, logging::xlog::Logger& xl, const std::string& app,
                       int s, int e) { return c.Upgrade(&xl, app, s, e, 0); }};
  // The extra text tells the user that the new version takes effect only after a restart; the list
  // of steps contains none.
  return runRangeCommand(o, in, {upgrade},
                         "Please restart your instance(s) to enable the upgraded version.");
}

constexpr Shape<RangeOptions> kUpgrade{
    .apps = AppRule::One,
    .flags = bindUpgradeFlags,
    .worker = runUpgradeCmd,
};

}  // namespace

extern const CommandEntry kUpgradeCommand{
    "upgrade <app>", "Upgrade one or more instances of an velk app.", "other", setupFrom<kUpgrade>};

}  // namespace commands
