#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/flags.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runChangeVersionCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (util::Error err = checkAppName(args[0])) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  if (flags::oldVersion == 0) {
    return usageError("Please provide a version number to switch to by -c/--change.");
  }
  if (flags::oldVersion < 0) {
    return usageError(
        "Please provide a valid version number to switch to, version number must larger than 0.");
  }
  if (args.size() > 1) {
    return usageError("Please provide one velk app in order to change its version.");
  }
  if (util::Error err = client.SwitchVelkVer(&xl, args[0], flags::oldVersion)) {
    return remoteFailure(xl, "Failed to change velk app version: ", err, CmdVersion);
  }
  println("Succeed.");
  return {};
}

util::Error chverRun(cli::Command&, const Args& args) { return runChangeVersionCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", chverRun);
  cmd.flags().intVarP(&flags::oldVersion, "change", 'c', 0, "Version to change.");
}

}  // namespace

extern const CommandEntry kChverCommand{
    "chver <app>",
    "[DEPRECATED] Switch a velk app to a specified version. Please use "
    "`zvelkctl version <app> -c -v <version>` instead.",
    "deprecated", setupCommand};

}  // namespace commands
