#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

void bindRestartFlags(cli::FlagSet& flags, RangeOptions& o) { addRangeFlags(flags, o, "restart"); }

// Stops, then starts; only the states after the start are shown.
util::Error runRestartCmd(const RangeOptions& o, Invocation& in) {
  return runRangeCommand(o, in, {stopStep(), startStep()});
}

constexpr Shape<RangeOptions> kRestart{
    .apps = AppRule::One,
    .flags = bindRestartFlags,
    .worker = runRestartCmd,
};

}  // namespace

extern const CommandEntry kRestartCommand{
    "restart <app>", "Restart one or more instances of an velk app.", "other", setupFrom<kRestart>};

}  // namespace commands
