#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runPushImageCmd(const Args&) { return notAvailable("pushimage"); }

util::Error pushImageRun(cli::Command&, const Args& args) { return runPushImageCmd(args); }

}  // namespace

void registerPushimage(cli::Command& root) {
  auto& cmd =
      addCommand(root, "pushimage <app> <image>",
                 "Push a docker image to register the velk offically.", "", "other", pushImageRun);
  cmd.flags().stringVarP(&flags::desc, "description", 'd', "", "Description of this docker image.");
}

}  // namespace commands
