#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

int newMode = 1;

util::Error runChangeACLCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (util::Error err = checkAppName(args[0])) {
    return err;
  }
  if (newMode < 0 || newMode > 2) {
    return usageError(
        "Please provide the ACL mode index, only 0, 1, or 2 can be accepted.\n0: public\n1: "
        "protected\n2: private\n");
  }
  const std::string& app = args[0];
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  if (util::Error err = client.ChangeAclmode(&xl, app, newMode)) {
    return remoteFailure(xl, "Change velk mode failed: ", err, CmdACL);
  }
  println("Succeed.");
  return {};
}

util::Error chmodeRun(cli::Command&, const Args& args) { return runChangeACLCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd,
           "Change ACL mode of velk. Currently there are 3 ACL modes for an velk app.\n"
           "    0: public - means anybody can access this velk app\n"
           "    1: protected - means others can request access permission to this velk app, run "
           "'zvelkctl help apply' for more details\n"
           "    2: private - means only the create self can access this velk app.\n    ",
           chmodeRun);
  cmd.flags().intVarP(&newMode, "mode", 'm', 1,
                      "velk app ACL mode. 0:  public, 1: protected, 2: private");
}

}  // namespace

extern const CommandEntry kChmodeCommand{"chmode <app>", "Change ACL mode of velk.", "other",
                                         setupCommand};

}  // namespace commands
