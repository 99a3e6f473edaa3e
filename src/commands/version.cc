#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/flags.h"
#include "cmdkit/utils.h"
#include "cmdkit/version_list.h"
#include "commands/root.h"

namespace commands {
namespace {

bool remove = false;
bool change = false;

util::Error changeVersion(const hub::Client& client, xlog::Logger& xl, const Args& args,
                          const std::string& app) {
  if (flags::version == 0) {
    return usageError(
        "Invalid version provided, please provide a version number with -v/--version.");
  }
  if (flags::version < 0) {
    return localError(
        "Please provide a valid version number to switch to, version number must be larger than "
        "0.");
  }
  if (args.size() > 1) {
    return localError("You can only change one velk app version at a time.");
  }
  if (util::Error err = client.SwitchVelkVer(&xl, app, flags::version)) {
    return remoteFailure(xl, "Failed to change velk app version: '" + app + "', ", err, CmdVersion);
  }
  println("Set production version for " + app + " succeed.");
  return {};
}

util::Error removeVersion(const hub::Client& client, xlog::Logger& xl, const Args& args,
                          const std::string& app) {
  if (args.size() > 1) {
    return localError("Please provide one velk app in order to change its version.");
  }
  if (flags::version == 0) {
    return usageError(
        "Invalid version provided, please provide a version number with -v/--version.");
  }
  if (flags::version < 0) {
    return localError("Please provide a valid version number, version must be larger than 0.");
  }
  auto rets = client.RmVersion(&xl, app, {std::to_string(flags::version)});
  if (!rets.ok()) {
    return remoteFailure(xl, "Failed to remove velk app version: '" + app + "', ", rets.error(),
                         CmdVersion);
  }
  printRmVersionRets(rets.value());
  return {};
}

util::Error runVersionCmd(const Args& args) {
  if (util::Error err = checkAppNames(args)) {
    return err;
  }
  auto session = openHubSession();
  if (!session.ok()) {
    return session.error();
  }
  auto& [xl, client] = session.value();
  enum class Mode { List, Change, Remove };
  Mode mode = Mode::Remove;
  if (flags::list || (!change && !remove)) {
    mode = Mode::List;
  } else if (change) {
    mode = Mode::Change;
  }
  for (const auto& app : args) {
    util::Error err;
    switch (mode) {
      case Mode::List:
        err = listVersions(client, xl, app, flags::version);
        break;
      case Mode::Change:
        err = changeVersion(client, xl, args, app);
        break;
      case Mode::Remove:
        err = removeVersion(client, xl, args, app);
        break;
    }
    if (err) {
      return err;
    }
  }
  return {};
}

util::Error versionRun(cli::Command&, const Args& args) { return runVersionCmd(args); }

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "", versionRun);
  cmd.flags().boolVarP(&flags::list, "list", 'l', false,
                       "List all of versions or one version of the velk app, if -v/--version not "
                       "supplied, it will print all versions by default.");
  cmd.flags().intVarP(&flags::version, "version", 'v', 0,
                      "Supply version to list, switch to, or remove.");
  cmd.flags().boolVarP(&remove, "remove", 'r', false,
                       "Remove versions of the velk app, the version to remove is provided by "
                       "-v/--version parameter.");
  cmd.flags().boolVarP(&change, "change", 'c', false,
                       "Change version for the velk app, the version to switch to is provided by "
                       "-v/--version parameter.");
}

}  // namespace

extern const CommandEntry kVersionCommand{
    "version <app>",
    "Print version(s), switch version or delete any version for the velk "
    "app been specified.",
    "essential", setupCommand};

}  // namespace commands
