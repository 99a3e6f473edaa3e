#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runBuildLogCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (args.size() > 1) {
    return moreThanOneApp();
  }
  return notAvailable("buildlog");
}

util::Error buildlogRun(cli::Command&, const Args& args) { return runBuildLogCmd(args); }

}  // namespace

void registerBuildlog(cli::Command& root) {
  auto& cmd = addCommand(root, "buildlog <app>",
                         "[DEPRECATED] Print build log of velk apps.             Please use "
                         "`zvelkctl log <app> -b -v <version>` instead.",
                         "", "deprecated", buildlogRun);
  cmd.flags().intVarP(&flags::oldVersion, "version", 'v', 0, "Version of app");
}

}  // namespace commands
