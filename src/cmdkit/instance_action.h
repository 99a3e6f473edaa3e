#pragma once
// The shared flow of start, stop, restart, upgrade and state.

#include <string>
#include <vector>

#include "cmdkit/instance_range.h"
#include "cmdkit/shape.h"
#include "hub/client.h"

namespace cmdkit {

/// One hub call on a range of instances: the prefix of its failure message
/// ("Failed to start instance of velk app '"), the message kind its server
/// texts are translated for, and the call itself.
struct RangeStep {
  std::string failurePrefix;
  int kind;
  util::Result<std::vector<hub::InstanceState>> (*call)(const hub::Client&, logging::xlog::Logger&,
                                                        const std::string& app, int start, int end);
};

/// The worker of a range command, once the app name is checked and the
/// hub session open: works out the range (its -i and -r errors come after
/// the login, as the range may need the hub) and makes the steps in order;
/// prints the states of the last step, then `closing` when not empty.
util::Error runRangeCommand(const RangeOptions& o, Invocation& in,
                            const std::vector<RangeStep>& steps, const std::string& closing = "");

RangeStep startStep();
RangeStep stopStep();

}  // namespace cmdkit
