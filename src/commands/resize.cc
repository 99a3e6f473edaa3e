#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/instance_range.h"
#include "commands/root.h"

namespace commands {
namespace {

int num = 1;

util::Error runResizeCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  if (num < 0) {
    return usageError(
        "The number of instances should be larger than or equal to 0, 0 means to remove all "
        "running instances of this velk app.");
  }
  const std::string& app = args[0];
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  if (auto resized = client.Resize(&xl, app, num); !resized.ok()) {
    return remoteFailure(xl, "Failed to resize velk app: ", resized.error(), CmdResize);
  }
  println("Succeed.");
  if (num == 0) {
    return {};
  }
  auto states = client.State(&xl, app, 1, num);
  if (!states.ok()) {
    return remoteFailure(
        xl, "Failed to inspect instances' state of velk app '" + app + "', with error: ",
        states.error(), CmdState);
  }
  printAppState(states.value());
  return {};
}

util::Error resizeRun(cli::Command&, const Args& args) { return runResizeCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", resizeRun);
  cmd.flags().intVarP(&num, "num", 'n', 1, "The num of the velk instance.");
}

}  // namespace

extern const CommandEntry kResizeCommand{"resize <app>", "Resize number of running velk instances.",
                                         "essential", setupCommand};

}  // namespace commands
