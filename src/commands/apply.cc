/*
 * Implements `apply`, which requests access to apps or, with -u, gives it back. The command's
 * shape has the runner check the app names, then runApplyCmd passes the flag to applyOrRevoke,
 * which makes one remote call per app over a single session.
 */
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

/// Requests access to each app of the arguments, or with `revoke` gives it
/// back; `apply -u` and the deprecated `unapply`.
util::Error applyOrRevoke(Invocation& in, bool revoke) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  // Both members of HubSession are references, so these names stand for the run's own logger and
  // client, not copies.
  auto [xl, client] = session.value();
  for (const auto& app : in.args) {
    if (revoke) {
      print("Revoking velk " + app + "...\n");
      // The first failure ends the loop and nothing is undone: with `a b c` and a failure at `b`,
      // `a` stays revoked and `c` is not tried. Applying works the same way.
      if (util::Error err = client.Unapply(&xl, app)) {
        return in.fail("Revoke velk app failed: ", err, CmdUnapply);
      }
      println("Revoke velk app " + app + " succeed.");
    } else {
      print("Applying velk " + app + "...\n");
      if (util::Error err = client.Apply(&xl, app)) {
        return in.fail("Apply velk app failed: ", err, CmdApply);
      }
      println("Apply velk app " + app + " succeed.");
    }
  }
  return {};
}

namespace {

struct ApplyOptions {
  bool unapply = false;
};

void bindFlags(cli::FlagSet& flags, ApplyOptions& o) {
  flags.boolVarP(&o.unapply, "unapply", 'u', false,
                 "Revoke access permission to another velk app.");
}

util::Error runApplyCmd(const ApplyOptions& o, Invocation& in) {
  return applyOrRevoke(in, o.unapply);
}

constexpr Shape<ApplyOptions> kApply{
    .longText =
        "Request/revoke access permission to the velk app from others (or 3rd party velk "
        "service). The velk app you ask access for should be in 'PROTECTED' ACL mode.\n    ",
    .apps = AppRule::Each,
    .flags = bindFlags,
    .worker = runApplyCmd,
};

}  // namespace

// A const object at namespace scope is local to its file by default; `extern` lets other files
// refer to this entry.
extern const CommandEntry kApplyCommand{
    "apply <app1> [<app2> ...]",
    "Request/revoke access permission to the velk app from others (or 3rd party velk service).",
    "other", setupFrom<kApply>};

}  // namespace commands
