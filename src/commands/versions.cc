#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runVersionsCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("versions");
}

util::Error versionsRun(cli::Command&, const Args& args) { return runVersionsCmd(args); }

}  // namespace

void registerVersions(cli::Command& root) {
  auto& cmd = addCommand(root, "versions <app> [-v <version>]",
                         "[DEPRECATED] Print version information of a velk app.  Please use "
                         "`zvelkctl version <app> -l [-v <version>]` instead.",
                         "", "deprecated", versionsRun);
  cmd.flags().intVarP(&flags::oldVersion, "version", 'v', 0,
                      "Supply version to list, switch to, or remove.");
}

}  // namespace commands
