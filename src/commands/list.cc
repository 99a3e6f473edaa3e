#include "commands/client_setup.h"
#include "commands/errdef.h"
#include "commands/registry.h"
#include "commands/utils.h"

namespace commands {
namespace {

util::Error runListCmd(const Args&) {
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  auto names = client.List(&xl);
  if (!names.ok()) {
    return remoteFailure(xl, "Failed to list velk apps: ", names.error(), CmdList);
  }
  for (const auto& name : names.value()) {
    println(name);
  }
  return {};
}

util::Error listRun(cli::Command&, const Args& args) { return runListCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) { describe(cmd, "", listRun); }

}  // namespace

extern const CommandEntry kListCommand{"list", "Print all of velk apps user has been created.",
                                       "essential", setupCommand};

}  // namespace commands
