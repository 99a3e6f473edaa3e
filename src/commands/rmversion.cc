#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/utils.h"
#include "cmdkit/version_list.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runRmVersionCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (util::Error err = checkAppName(args[0])) {
    return err;
  }
  const std::string& app = args[0];
  // The hub judges the versions; none at all is its call too.
  std::vector<std::string> versions(args.begin() + 1, args.end());
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  auto rets = client.RmVersion(&xl, app, versions);
  if (!rets.ok()) {
    return remoteFailure(xl, "Failed to remove velk app version: ", rets.error(), CmdVersion);
  }
  printRmVersionRets(rets.value());
  return {};
}

util::Error rmversionRun(cli::Command&, const Args& args) { return runRmVersionCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) { describe(cmd, "", rmversionRun); }

}  // namespace

extern const CommandEntry kRmversionCommand{
    "rmversion <app>",
    "[DEPRECATED] Delete a specified velk app version.      Please use `zvelkctl "
    "version <app> -r -v <version>` instead.",
    "deprecated", setupCommand};

}  // namespace commands
