/*
 * Stops a range of instances of one app. The flags fill a RangeOptions, and runStopCmd hands it to
 * runRangeCommand with stopStep() alone; restart uses the same step before its start.
 */
#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

void bindStopFlags(cli::FlagSet& flags, RangeOptions& o) { addRangeFlags(flags, o, "stop"); }

util::Error runStopCmd(const RangeOptions& o, Invocation& in) {
  return runRangeCommand(o, in, {stopStep()});
}

constexpr Shape<RangeOptions> kStop{
    .apps = AppRule::One,
    .flags = bindStopFlags,
    .worker = runStopCmd,
};

}  // namespace

extern const CommandEntry kStopCommand{"stop <app>", "Stop one or more instances of an velk app.",
                                       "other", setupFrom<kStop>};

}  // namespace commands
