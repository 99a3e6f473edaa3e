#include "commands/flags.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

bool build = false;
bool follow = false;
std::string start;
std::string duration = "5m";

util::Error runLogCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  if (args.size() > 1) {
    return moreThanOneApp();
  }
  return notAvailable("log");
}

util::Error logRun(cli::Command&, const Args& args) { return runLogCmd(args); }

}  // namespace

void registerLog(cli::Command& root) {
  auto& cmd = addCommand(root, "log <app>", "Print run log or build log of velk apps.",
                         "Print run log or build log of velk apps.\n"
                         "    * Run log of a time window (by default the last 5 minutes):\n"
                         "        zvelkctl log <app> -s <start> -d <duration>\n"
                         "    * Follow the run log:\n"
                         "        zvelkctl log <app> -f -v <version>\n"
                         "    * Build log of a version:\n"
                         "        zvelkctl log <app> -b -v <version>\n    ",
                         "other", logRun);
  cmd.flags().boolVarP(&build, "build", 'b', false,
                       "Get the build log, default false gets the run log.");
  cmd.flags().intVarP(&flags::version, "version", 'v', 0, "Version of app");
  cmd.flags().boolVarP(&follow, "follow", 'f', false, "Following log of app, default false");
  cmd.flags().stringVarP(
      &start, "start", 's', "",
      "Run log start time of app, format: [<year><mont><day>hour><min>]. e.g. 201410261411.");
  cmd.flags().stringVarP(&duration, "duraton", 'd', "5m",
                         "Run log duration of app (no longer than 1 hour), format: "
                         "[<duration><unit>], <duration> is a number, <unit> accepts m, h or "
                         "empty(means m). e.g. 10m, 0.5h, 30");
}

}  // namespace commands
