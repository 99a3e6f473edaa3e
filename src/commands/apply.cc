#include "commands/errdef.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

bool unapply = false;

}  // namespace

util::Error runApplyCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("apply");
}

util::Error runUnapplyCmd(const Args& args) {
  unapply = true;
  return runApplyCmd(args);
}

namespace {

util::Error applyRun(cli::Command&, const Args& args) { return runApplyCmd(args); }

}  // namespace

void registerApply(cli::Command& root) {
  auto& cmd = addCommand(
      root, "apply <app1> [<app2> ...]",
      "Request/revoke access permission to the velk app from others (or 3rd party velk service).",
      "Request/revoke access permission to the velk app from others (or 3rd party velk service). "
      "The velk app you ask access for should be in 'PROTECTED' ACL mode.\n    ",
      "other", applyRun);
  cmd.flags().boolVarP(&unapply, "unapply", 'u', false,
                       "Revoke access permission to another velk app.");
}

}  // namespace commands
