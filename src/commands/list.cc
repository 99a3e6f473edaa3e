#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runListCmd(const Args&) { return notAvailable("list"); }

util::Error listRun(cli::Command&, const Args& args) { return runListCmd(args); }

}  // namespace

void registerList(cli::Command& root) {
  addCommand(root, "list", "Print all of velk apps user has been created.", "", "essential",
             listRun);
}

}  // namespace commands
