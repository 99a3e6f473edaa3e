#include "commands/client_setup.h"
#include "commands/errdef.h"
#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

// Unlike the other commands, the login comes before the argument checks.
util::Error runPushImageCmd(const Args& args) {
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  if (args.empty()) {
    return missingAppName();
  }
  if (args.size() != 2) {
    return usageError("Missing docker image name, run `docker images` to find one.");
  }
  return notAvailable("pushimage");
}

util::Error pushImageRun(cli::Command&, const Args& args) { return runPushImageCmd(args); }

}  // namespace

void registerPushimage(cli::Command& root) {
  auto& cmd =
      addCommand(root, "pushimage <app> <image>",
                 "Push a docker image to register the velk offically.", "", "other", pushImageRun);
  cmd.flags().stringVarP(&flags::desc, "description", 'd', "", "Description of this docker image.");
}

}  // namespace commands
