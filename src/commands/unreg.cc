#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

util::Error runUnregisterCmd(const Args& args) {
  if (util::Error err = checkAppNames(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  for (const auto& app : args) {
    print("Unregistering velk " + app + "...\n");
    if (util::Error err = client.Unregister(&xl, app)) {
      return remoteFailure(xl, "Unregister velk failed: ", err, CmdUnregister);
    }
    println("Unregister velk app '" + app + "' succeed.");
  }
  return {};
}

util::Error unregRun(cli::Command&, const Args& args) { return runUnregisterCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd,
           "Delete a specified velk app you create. This operation is irrevocable!\nWARNING: "
           "This command has been deprecated and you can use `zvelkctl reg <app> -u` instead. "
           "Enter `zvelkctl help reg` for more details.\n",
           unregRun);
}

}  // namespace

extern const CommandEntry kUnregCommand{
    "unreg <app>",
    "[DEPRECATED] Delete the velk app you create.           Please use `zvelkctl reg "
    "<app> -u` instead.",
    "deprecated", setupCommand};

}  // namespace commands
