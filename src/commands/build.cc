#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

std::string folder = ".";

util::Error runBuildCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (args.size() > 1) {
    return moreThanOneApp();
  }
  return notAvailable("build");
}

util::Error buildRun(cli::Command&, const Args& args) { return runBuildCmd(args); }

}  // namespace

void registerBuild(cli::Command& root) {
  auto& cmd = addCommand(root, "build <app>", "Deploy an velk app.", "", "essential", buildRun);
  cmd.flags().stringVarP(&folder, "folder", 'f', ".", "The tar file folder.");
  cmd.flags().stringVarP(&flags::desc, "description", 'd', "", "Description of this app.");
}

}  // namespace commands
