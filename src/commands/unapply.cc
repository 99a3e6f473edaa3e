/*
 * Revokes access to the named apps by calling the function that also serves the apply command,
 * with the revoke switch set.
 */
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

// Must stay outside the unnamed namespace, or it would declare a different, file-local function.
// No header ties it to its definition, so a change to the signature in apply.cc has to be repeated
// here.
util::Error applyOrRevoke(Invocation& in, bool revoke);  // apply.cc

namespace {

util::Error runUnapplyCmd(const NoOptions&, Invocation& in) { return applyOrRevoke(in, true); }

constexpr Shape<NoOptions> kUnapply{
    .longText =
        "Revoke access permission to the velk app from others (or 3rd party velk "
        "service). The velk app you ask access for should be in 'PROTECTED' ACL "
        "modeWARNING: This command has been deprecated and you can use `zvelkctl apply "
        "<app1> [<app2> ...] -u` instead. Enter `zvelkctl help apply` for more details.\n",
    .apps = AppRule::Each,
    .worker = runUnapplyCmd,
};

}  // namespace

extern const CommandEntry kUnapplyCommand{
    "unapply <app1> [<app2> ...]",
    "[DEPRECATED] Revoke access permission to the velk app. Please use `zvelkctl apply "
    "<app1> [<app2> ...] -u` instead.",
    "deprecated", setupFrom<kUnapply>};

}  // namespace commands
