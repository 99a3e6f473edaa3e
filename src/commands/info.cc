#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runInfoCmd(const Args& args) {
  if (args.empty()) {
    return missingAppName();
  }
  return notAvailable("info");
}

util::Error infoRun(cli::Command&, const Args& args) { return runInfoCmd(args); }

}  // namespace

void registerInfo(cli::Command& root) {
  addCommand(root, "info <app> [<app> ...]", "Print the velk app details.",
             "Print the velk app details. Example:\n"
             "        Velk name:       <your velk app name>\n"
             "        Owner:           <owner info>\n"
             "        Version:         <current version>\n"
             "        Access mode:     <ACL mode>\n"
             "        Access method:   <access method>\n"
             "        Access url:      <access url>\n"
             "        Description:     <description of your velk app>\n"
             "        Create time:     <created time>\n"
             "        Instance num:    <how many instances it currently has>\n"
             "        Max instanceNum: <how many instances you can create>\n"
             "        Flavor:          <velk app flavor>\n"
             "        Environments:    <its env info>\n"
             "        Access list:     <access list>\n    ",
             "other", infoRun);
}

}  // namespace commands
