#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {

util::Error runUnapplyCmd(const Args& args);  // apply.cc

namespace {

util::Error unapplyRun(cli::Command&, const Args& args) { return runUnapplyCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd,
           "Revoke access permission to the velk app from others (or 3rd party velk service). "
           "The velk app you ask access for should be in 'PROTECTED' ACL modeWARNING: This "
           "command has been deprecated and you can use `zvelkctl apply <app1> [<app2> ...] -u` "
           "instead. Enter `zvelkctl help apply` for more details.\n",
           unapplyRun);
}

}  // namespace

extern const CommandEntry kUnapplyCommand{
    "unapply <app1> [<app2> ...]",
    "[DEPRECATED] Revoke access permission to the velk app. Please use `zvelkctl apply "
    "<app1> [<app2> ...] -u` instead.",
    "deprecated", setupCommand};

}  // namespace commands
