#pragma once
// The shared flow of start, stop, restart, upgrade and state.

#include <string>
#include <vector>

#include "cmdkit/utils.h"
#include "hub/client.h"

namespace commands {

/// One hub call on a range of instances: the prefix of its failure message
/// ("Failed to start instance of velk app '") and the call itself.
struct RangeStep {
  std::string failurePrefix;
  util::Result<std::vector<hub::InstanceState>> (*call)(const hub::Client&, xlog::Logger&,
                                                        const std::string& app, int start, int end);
};

/// Checks the arguments, sets up the hub client, works out the range and
/// makes the steps in order; prints the states of the last step, then
/// `closing` when not empty.
util::Error runRangeCommand(const Args& args, const std::vector<RangeStep>& steps,
                            const std::string& closing = "");

RangeStep startStep();
RangeStep stopStep();

}  // namespace commands
