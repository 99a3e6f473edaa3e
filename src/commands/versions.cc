#include "cmdkit/client_setup.h"
#include "cmdkit/flags.h"
#include "cmdkit/utils.h"
#include "cmdkit/version_list.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runVersionsCmd(const Args& args) {
  if (util::Error err = checkAppNames(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  for (const auto& app : args) {
    if (util::Error err = listVersions(client, xl, app, flags::oldVersion)) {
      return err;
    }
  }
  return {};
}

util::Error versionsRun(cli::Command&, const Args& args) { return runVersionsCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", versionsRun);
  cmd.flags().intVarP(&flags::oldVersion, "version", 'v', 0,
                      "Supply version to list, switch to, or remove.");
}

}  // namespace

extern const CommandEntry kVersionsCommand{
    "versions <app> [-v <version>]",
    "[DEPRECATED] Print version information of a velk app.  Please use "
    "`zvelkctl version <app> -l [-v <version>]` instead.",
    "deprecated", setupCommand};

}  // namespace commands
