#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

int mode = 2;
bool unregister = false;

util::Error runRegisterCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("reg");
}

util::Error registerRun(cli::Command&, const Args& args) { return runRegisterCmd(args); }

}  // namespace

void registerRegister(cli::Command& root) {
  auto& cmd = addCommand(root, "reg <app>", "Create an velk app within your Tolva account.",
                         "After creating an velk app with this command, you can build an velk "
                         "app, and provide service via this app.\n    ",
                         "essential", registerRun);
  cmd.flags().intVarP(&mode, "mode", 'm', 2,
                      "velk app mode. 0:  public, 1: protected, 2: private(default).");
  cmd.flags().stringVarP(&flags::desc, "description", 'd', "", "Description of this app.");
  cmd.flags().boolVarP(&unregister, "unregister", 'u', false, "Unregister this velk app.");
}

}  // namespace commands
