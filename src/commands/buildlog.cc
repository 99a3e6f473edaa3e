/*
 * Prints the build log of one version of an app. The worker opens the session first, so a bad
 * version is reported only after the login. Client, logger, app name and version then go to
 * retrieveBuildLog, whose result becomes the command's own.
 */
#include "cmdkit/build_log.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

struct BuildlogOptions {
  int oldVersion = 0;
};

void bindFlags(cli::FlagSet& flags, BuildlogOptions& o) {
  flags.intVarP(&o.oldVersion, "version", 'v', 0, "Version of app");
}

util::Error checkVersion(const BuildlogOptions& o) {
  // Zero is also the flag's default, so leaving out -v and giving `-v 0` end in the same message.
  if (o.oldVersion == 0) {
    return usageError("You did not provide a version number or the version number is invalid.");
  }
  if (o.oldVersion < 0) {
    return usageError("Invalid version number. Version number should be larger than 0.");
  }
  return {};
}

util::Error runBuildLogCmd(const BuildlogOptions& o, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // The version is looked at after the login.
  if (util::Error err = checkVersion(o)) {
    return err;
  }
  return retrieveBuildLog(client, xl, in.args[0], o.oldVersion);
}

constexpr Shape<BuildlogOptions> kBuildlog{
    .apps = AppRule::One,
    .flags = bindFlags,
    .worker = runBuildLogCmd,
};

}  // namespace

extern const CommandEntry kBuildlogCommand{
    "buildlog <app>",
    "[DEPRECATED] Print build log of velk apps.             Please use "
    "`zvelkctl log <app> -b -v <version>` instead.",
    "deprecated", setupFrom<kBuildlog>};

}  // namespace commands
