/*
 * Shows the state of a range of instances of one app. It builds its own RangeStep around the hub's
 * State call and leaves the range handling to runRangeCommand.
 */
#include "cmdkit/instance_action.h"
#include "cmdkit/instance_range.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

void bindStateFlags(cli::FlagSet& flags, RangeOptions& o) { addRangeFlags(flags, o, "inspect"); }

util::Error runStateCmd(const RangeOptions& o, Invocation& in) {
  // The message stops just after an opening quote, so it is only a prefix that needs the app name
  // and a closing quote. The lambda captures nothing: app, range and logger all come in as
  // arguments.
  RangeStep state{"Failed to inspect instances' state of velk app '", CmdState,
                  [](const hub::Client& c, logging::xlog::Logger& xl, const std::string& app, int s,
                     int e) { return c.State(&xl, app, s, e); }};
  return runRangeCommand(o, in, {state});
}

constexpr Shape<RangeOptions> kState{
    .apps = AppRule::One,
    .flags = bindStateFlags,
    .worker = runStateCmd,
};

}  // namespace

extern const CommandEntry kStateCommand{"state <app>",
                                        "Inspect one or more instances' state of an velk app.",
                                        "other", setupFrom<kState>};

}  // namespace commands
