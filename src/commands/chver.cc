#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runChangeVersionCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("chver");
}

util::Error chverRun(cli::Command&, const Args& args) { return runChangeVersionCmd(args); }

}  // namespace

void registerChver(cli::Command& root) {
  auto& cmd = addCommand(root, "chver <app>",
                         "[DEPRECATED] Switch a velk app to a specified version. Please use "
                         "`zvelkctl version <app> -c -v <version>` instead.",
                         "", "deprecated", chverRun);
  cmd.flags().intVarP(&flags::oldVersion, "change", 'c', 0, "Version to change.");
}

}  // namespace commands
