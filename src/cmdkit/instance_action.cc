#include "cmdkit/instance_action.h"

#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/instance_range.h"

namespace commands {

util::Error runRangeCommand(const Args& args, const std::vector<RangeStep>& steps,
                            const std::string& closing) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  const std::string& app = args[0];
  auto range = processIndexRange(app, xl, client);
  if (!range.ok()) {
    return range.error();
  }
  std::vector<hub::InstanceState> states;
  for (const auto& step : steps) {
    auto got = step.call(client, xl, app, range.value().first, range.value().second);
    if (!got.ok()) {
      return remoteFailure(xl, step.failurePrefix + app + "', with error: ", got.error(), CmdStart);
    }
    states = std::move(got).value();
  }
  printAppState(states);
  if (!closing.empty()) {
    println(closing);
  }
  return {};
}

RangeStep startStep() {
  return {"Failed to start instance of velk app '",
          [](const hub::Client& c, xlog::Logger& xl, const std::string& app, int s, int e) {
            return c.Start(&xl, app, s, e);
          }};
}

RangeStep stopStep() {
  return {"Failed to stop instance of velk app '",
          [](const hub::Client& c, xlog::Logger& xl, const std::string& app, int s, int e) {
            return c.Stop(&xl, app, s, e);
          }};
}

}  // namespace commands
