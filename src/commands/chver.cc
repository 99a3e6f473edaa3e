/*
 * Switches an app to another of its versions. The worker opens the session first and only then
 * runs checkVersion, so wrong arguments are reported after the login. The checked version goes to
 * SwitchVelkVer with the first app name.
 */
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

struct ChverOptions {
  int oldVersion = 0;
};

void bindFlags(cli::FlagSet& flags, ChverOptions& o) {
  flags.intVarP(&o.oldVersion, "change", 'c', 0, "Version to change.");
}

util::Error checkVersion(const ChverOptions& o, const Args& args) {
  // Tested before the number of apps: `chver a b` without -c is told about the version, not about
  // the second app.
  if (o.oldVersion == 0) {
    return usageError("Please provide a version number to switch to by -c/--change.");
  }
  if (o.oldVersion < 0) {
    return usageError(
        "Please provide a valid version number to switch to, version number must larger than 0.");
  }
  // AppRule::First lets further names through, so they are counted here: `chver a . -c 2` is
  // refused by this test.
  if (args.size() > 1) {
    return usageError("Please provide one velk app in order to change its version.");
  }
  return {};
}

util::Error runChangeVersionCmd(const ChverOptions& o, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // The version and the number of apps are looked at after the login.
  if (util::Error err = checkVersion(o, in.args)) {
    return err;
  }
  if (util::Error err = client.SwitchVelkVer(&xl, in.args[0], o.oldVersion)) {
    return in.fail("Failed to change velk app version: ", err, CmdVersion);
  }
  println("Succeed.");
  return {};
}

constexpr Shape<ChverOptions> kChver{
    .apps = AppRule::First,
    .flags = bindFlags,
    .worker = runChangeVersionCmd,
};

}  // namespace

extern const CommandEntry kChverCommand{
    "chver <app>",
    "[DEPRECATED] Switch a velk app to a specified version. Please use "
    "`zvelkctl version <app> -c -v <version>` instead.",
    "deprecated", setupFrom<kChver>};

}  // namespace commands
