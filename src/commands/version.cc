#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

bool remove = false;
bool change = false;

util::Error runVersionCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("version");
}

util::Error versionRun(cli::Command&, const Args& args) { return runVersionCmd(args); }

}  // namespace

void registerVersion(cli::Command& root) {
  auto& cmd = addCommand(root, "version <app>",
                         "Print version(s), switch version or delete any version for the velk "
                         "app been specified.",
                         "", "essential", versionRun);
  cmd.flags().boolVarP(&flags::list, "list", 'l', false,
                       "List all of versions or one version of the velk app, if -v/--version not "
                       "supplied, it will print all versions by default.");
  cmd.flags().intVarP(&flags::version, "version", 'v', 0,
                      "Supply version to list, switch to, or remove.");
  cmd.flags().boolVarP(&remove, "remove", 'r', false,
                       "Remove versions of the velk app, the version to remove is provided by "
                       "-v/--version parameter.");
  cmd.flags().boolVarP(&change, "change", 'c', false,
                       "Change version for the velk app, the version to switch to is provided by "
                       "-v/--version parameter.");
}

}  // namespace commands
