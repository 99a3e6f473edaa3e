/*
 * Starts a range of instances of one app. The flags fill a RangeOptions, and runStartCmd hands it
 * to runRangeCommand with startStep() as the only step, the same step that restart runs after its
 * stop.
 */
#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

void bindStartFlags(cli::FlagSet& flags, RangeOptions& o) { addRangeFlags(flags, o, "start"); }

util::Error runStartCmd(const RangeOptions& o, Invocation& in) {
  return runRangeCommand(o, in, {startStep()});
}

constexpr Shape<RangeOptions> kStart{
    .apps = AppRule::One,
    .flags = bindStartFlags,
    .worker = runStartCmd,
};

}  // namespace

extern const CommandEntry kStartCommand{
    "start <app>", "Start one or more instances of an velk app.", "other", setupFrom<kStart>};

}  // namespace commands
