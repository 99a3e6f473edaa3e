/*
 * Opens the hub session, works out one range of instances and makes the given hub calls on it in
 * order, returning at the first failure. Steps are plain data whose lambdas capture nothing, which
 * is what lets them convert to the function pointer in RangeStep.
 */
#include "cmdkit/instance_action.h"

namespace cmdkit {

util::Error runRangeCommand(const RangeOptions& o, Invocation& in,
                            const std::vector<RangeStep>& steps, const std::string& closing) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  const std::string& app = in.args[0];
  auto range = processIndexRange(app, xl, client, o);
  if (!range.ok()) {
    return range.error();
  }
  std::vector<hub::InstanceState> states;
  for (const auto& step : steps) {
    auto got = step.call(client, xl, app, range.value().first, range.value().second);
    if (!got.ok()) {
      return in.fail(step.failurePrefix + app + "', with error: ", got.error(), step.kind);
    }
    // Each step overwrites the states of the one before, so a stop followed by a start prints only
    // what the start returned.
    states = std::move(got).value();
  }
  printAppState(states);
  if (!closing.empty()) {
    println(closing);
  }
  return {};
}

RangeStep startStep() {
  return {"Failed to start instance of velk app '", CmdStart,
          [](const hub::Client& c, logging::xlog::Logger& xl, const std::string& app, int s,
             int e) { return c.Start(&xl, app, s, e); }};
}

RangeStep stopStep() {
  return {"Failed to stop instance of velk app '", CmdStop,
          [](const hub::Client& c, logging::xlog::Logger& xl, const std::string& app, int s,
             int e) { return c.Stop(&xl, app, s, e); }};
}

}  // namespace cmdkit
