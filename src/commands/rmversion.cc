#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runRmVersionCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("rmversion");
}

util::Error rmversionRun(cli::Command&, const Args& args) { return runRmVersionCmd(args); }

}  // namespace

void registerRmversion(cli::Command& root) {
  addCommand(root, "rmversion <app>",
             "[DEPRECATED] Delete a specified velk app version.      Please use `zvelkctl "
             "version <app> -r -v <version>` instead.",
             "", "deprecated", rmversionRun);
}

}  // namespace commands
