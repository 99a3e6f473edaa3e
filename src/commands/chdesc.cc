#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/flags.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runChangeDescCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (util::Error err = checkAppName(args[0])) {
    return err;
  }
  if (flags::desc.empty()) {
    return usageError(
        "Missing description to update, please provide it with -d/--description flag.");
  }
  const std::string& app = args[0];
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  if (util::Error err = client.ChangeDesc(&xl, app, flags::version, flags::desc)) {
    return remoteFailure(xl, "Update velk description failed: ", err, CmdDesc);
  }
  println("Succeed.");
  return {};
}

util::Error chdescRun(cli::Command&, const Args& args) { return runChangeDescCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd,
           "Update velk app's description, you can also change any of its versions "
           "description via -v/--version flag.",
           chdescRun);
  cmd.flags().intVarP(&flags::version, "version", 'v', 0,
                      "Version of velk app you want to change its description. If this flag is "
                      "not set, the velk app's description will be changed. With a valid "
                      "version, it will change description of the specified version.");
  cmd.flags().stringVarP(&flags::desc, "description", 'd', "", "Description of the velk.");
}

}  // namespace

extern const CommandEntry kChdescCommand{"chdesc <app>", "Update velk app's description.", "other",
                                         setupCommand};

}  // namespace commands
