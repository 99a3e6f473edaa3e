#include "cmdkit/shape.h"
#include "cmdkit/version_list.h"

namespace commands {

using namespace cmdkit;

namespace {

struct VersionOptions {
  bool list = false;
  int version = 0;
  bool remove = false;
  bool change = false;
};

void bindFlags(cli::FlagSet& flags, VersionOptions& o) {
  flags.boolVarP(&o.list, "list", 'l', false,
                 "List all of versions or one version of the velk app, if -v/--version not "
                 "supplied, it will print all versions by default.");
  flags.intVarP(&o.version, "version", 'v', 0, "Supply version to list, switch to, or remove.");
  flags.boolVarP(&o.remove, "remove", 'r', false,
                 "Remove versions of the velk app, the version to remove is provided by "
                 "-v/--version parameter.");
  flags.boolVarP(&o.change, "change", 'c', false,
                 "Change version for the velk app, the version to switch to is provided by "
                 "-v/--version parameter.");
}

// The version is checked per app, after the login: a first app's change may
// be made before a second app is refused.
util::Error changeVersion(const VersionOptions& o, Invocation& in, const std::string& app) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  if (o.version == 0) {
    return usageError(
        "Invalid version provided, please provide a version number with -v/--version.");
  }
  if (o.version < 0) {
    return localError(
        "Please provide a valid version number to switch to, version number must be larger than "
        "0.");
  }
  if (in.args.size() > 1) {
    return localError("You can only change one velk app version at a time.");
  }
  if (util::Error err = client.SwitchVelkVer(&xl, app, o.version)) {
    return in.fail("Failed to change velk app version: '" + app + "', ", err, CmdVersion);
  }
  println("Set production version for " + app + " succeed.");
  return {};
}

util::Error removeVersion(const VersionOptions& o, Invocation& in, const std::string& app) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  if (in.args.size() > 1) {
    return localError("Please provide one velk app in order to change its version.");
  }
  if (o.version == 0) {
    return usageError(
        "Invalid version provided, please provide a version number with -v/--version.");
  }
  if (o.version < 0) {
    return localError("Please provide a valid version number, version must be larger than 0.");
  }
  auto rets = client.RmVersion(&xl, app, {std::to_string(o.version)});
  if (!rets.ok()) {
    return in.fail("Failed to remove velk app version: '" + app + "', ", rets.error(), CmdVersion);
  }
  printRmVersionRets(rets.value());
  return {};
}

util::Error runVersionCmd(const VersionOptions& o, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  enum class Mode { List, Change, Remove };
  Mode mode = Mode::Remove;
  if (o.list || (!o.change && !o.remove)) {
    mode = Mode::List;
  } else if (o.change) {
    mode = Mode::Change;
  }
  for (const auto& app : in.args) {
    util::Error err;
    switch (mode) {
      case Mode::List:
        err = listVersions(client, xl, app, o.version);
        break;
      case Mode::Change:
        err = changeVersion(o, in, app);
        break;
      case Mode::Remove:
        err = removeVersion(o, in, app);
        break;
    }
    if (err) {
      return err;
    }
  }
  return {};
}

constexpr Shape<VersionOptions> kVersion{
    .apps = AppRule::Each,
    .flags = bindFlags,
    .worker = runVersionCmd,
};

}  // namespace

extern const CommandEntry kVersionCommand{
    "version <app>",
    "Print version(s), switch version or delete any version for the velk "
    "app been specified.",
    "essential", setupFrom<kVersion>};

}  // namespace commands
