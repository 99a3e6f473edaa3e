/*
 * Sets who may access an app, as a mode from 0 to 2. The range is checked before the session is
 * opened, so a bad mode costs no login. The client gets the number itself, and an error from it
 * goes through in.fail.
 */
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

struct ChmodeOptions {
  // Running without -m is not an error: it asks for mode 1, protected. bindFlags names the same
  // default, so change both together.
  int newMode = 1;
};

void bindFlags(cli::FlagSet& flags, ChmodeOptions& o) {
  flags.intVarP(&o.newMode, "mode", 'm', 1,
                "velk app ACL mode. 0:  public, 1: protected, 2: private");
}

util::Error checkMode(const ChmodeOptions& o) {
  // `-m 3` and `-m -1` both stop here. A further mode needs this bound, the message and the help
  // texts changed together.
  if (o.newMode < 0 || o.newMode > 2) {
    return usageError(
        "Please provide the ACL mode index, only 0, 1, or 2 can be accepted.\n0: public\n1: "
        "protected\n2: private\n");
  }
  return {};
}

util::Error runChangeACLCmd(const ChmodeOptions& o, Invocation& in) {
  if (util::Error err = checkMode(o)) {
    return err;
  }
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  if (util::Error err = client.ChangeAclmode(&xl, in.args[0], o.newMode)) {
    return in.fail("Change velk mode failed: ", err, CmdACL);
  }
  println("Succeed.");
  return {};
}

constexpr Shape<ChmodeOptions> kChmode{
    .longText =
        "Change ACL mode of velk. Currently there are 3 ACL modes for an velk app.\n"
        "    0: public - means anybody can access this velk app\n"
        "    1: protected - means others can request access permission to this velk app, run "
        "'zvelkctl help apply' for more details\n"
        "    2: private - means only the create self can access this velk app.\n    ",
    .apps = AppRule::First,
    .flags = bindFlags,
    .worker = runChangeACLCmd,
};

}  // namespace

extern const CommandEntry kChmodeCommand{"chmode <app>", "Change ACL mode of velk.", "other",
                                         setupFrom<kChmode>};

}  // namespace commands
