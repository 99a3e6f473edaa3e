#include "cmdkit/build_log.h"
#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/flags.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runBuildLogCmd(const Args& args) {
  if (util::Error err = checkOneApp(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  if (flags::oldVersion == 0) {
    return usageError("You did not provide a version number or the version number is invalid.");
  }
  if (flags::oldVersion < 0) {
    return usageError("Invalid version number. Version number should be larger than 0.");
  }
  return retrieveBuildLog(client, xl, args[0], flags::oldVersion);
}

util::Error buildlogRun(cli::Command&, const Args& args) { return runBuildLogCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", buildlogRun);
  cmd.flags().intVarP(&flags::oldVersion, "version", 'v', 0, "Version of app");
}

}  // namespace

extern const CommandEntry kBuildlogCommand{
    "buildlog <app>",
    "[DEPRECATED] Print build log of velk apps.             Please use "
    "`zvelkctl log <app> -b -v <version>` instead.",
    "deprecated", setupCommand};

}  // namespace commands
