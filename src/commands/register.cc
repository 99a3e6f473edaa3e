#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/flags.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

int mode = 2;
bool unregister = false;

util::Error runRegisterCmd(const Args& args) {
  if (util::Error err = checkAppNames(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  for (const auto& app : args) {
    if (unregister) {
      print("Unregistering velk " + app + "...\n");
      if (util::Error err = client.Unregister(&xl, app)) {
        return remoteFailure(xl, "Unregister velk failed: ", err, CmdUnregister);
      }
      println("Unregister velk app " + app + " succeed.");
      continue;
    }
    print("Registering velk " + app + "...\n");
    if (util::Error err = client.Register(&xl, app, mode, flags::desc)) {
      return remoteFailure(xl, "Register velk failed: ", err, CmdRegister);
    }
    println("Velk name:\t " + app);
    println("Access mode:\t " + aclModeName(mode));
    println("Description:\t " + flags::desc);
    println("");
  }
  if (!unregister) {
    println(
        "To run an velk app, you should:\n1. Deploy it via\n\t`zvelkctl build <app> -f <dir>` "
        "\n2. Set production version via\n\t`zvelkctl version <app> -c -v <version index>`\n3. "
        "Create one or more instances and run it via\n\t`zvelkctl resize <app> -n <number of "
        "instances>`.");
  }
  return {};
}

util::Error registerRun(cli::Command&, const Args& args) { return runRegisterCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd,
           "After creating an velk app with this command, you can build an velk "
           "app, and provide service via this app.\n    ",
           registerRun);
  cmd.flags().intVarP(&mode, "mode", 'm', 2,
                      "velk app mode. 0:  public, 1: protected, 2: private(default).");
  cmd.flags().stringVarP(&flags::desc, "description", 'd', "", "Description of this app.");
  cmd.flags().boolVarP(&unregister, "unregister", 'u', false, "Unregister this velk app.");
}

}  // namespace

extern const CommandEntry kRegisterCommand{
    "reg <app>", "Create an velk app within your Tolva account.", "essential", setupCommand};

}  // namespace commands
