#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

bool unapply = false;

util::Error applyOrRevoke(const Args& args, bool revoke) {
  if (util::Error err = checkAppNames(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  for (const auto& app : args) {
    if (revoke) {
      print("Revoking velk " + app + "...\n");
      if (util::Error err = client.Unapply(&xl, app)) {
        return remoteFailure(xl, "Revoke velk app failed: ", err, CmdUnapply);
      }
      println("Revoke velk app " + app + " succeed.");
    } else {
      print("Applying velk " + app + "...\n");
      if (util::Error err = client.Apply(&xl, app)) {
        return remoteFailure(xl, "Apply velk app failed: ", err, CmdApply);
      }
      println("Apply velk app " + app + " succeed.");
    }
  }
  return {};
}

util::Error runApplyCmd(const Args& args) { return applyOrRevoke(args, unapply); }

util::Error applyRun(cli::Command&, const Args& args) { return runApplyCmd(args); }

}  // namespace

/// `apply -u`, for the deprecated `unapply`.
util::Error runUnapplyCmd(const Args& args) { return applyOrRevoke(args, true); }

namespace {

void setupCommand(cli::Command& cmd) {
  describe(
      cmd,
      "Request/revoke access permission to the velk app from others (or 3rd party velk service). "
      "The velk app you ask access for should be in 'PROTECTED' ACL mode.\n    ",
      applyRun);
  cmd.flags().boolVarP(&unapply, "unapply", 'u', false,
                       "Revoke access permission to another velk app.");
}

}  // namespace

extern const CommandEntry kApplyCommand{
    "apply <app1> [<app2> ...]",
    "Request/revoke access permission to the velk app from others (or 3rd party velk service).",
    "other", setupCommand};

}  // namespace commands
