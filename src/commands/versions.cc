#include "cmdkit/shape.h"
#include "cmdkit/version_list.h"

namespace commands {

using namespace cmdkit;

namespace {

struct VersionsOptions {
  int oldVersion = 0;
};

void bindFlags(cli::FlagSet& flags, VersionsOptions& o) {
  flags.intVarP(&o.oldVersion, "version", 'v', 0, "Supply version to list, switch to, or remove.");
}

util::Error runVersionsCmd(const VersionsOptions& o, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  for (const auto& app : in.args) {
    if (util::Error err = listVersions(client, xl, app, o.oldVersion)) {
      return err;
    }
  }
  return {};
}

constexpr Shape<VersionsOptions> kVersions{
    .apps = AppRule::Each,
    .flags = bindFlags,
    .worker = runVersionsCmd,
};

}  // namespace

extern const CommandEntry kVersionsCommand{
    "versions <app> [-v <version>]",
    "[DEPRECATED] Print version information of a velk app.  Please use "
    "`zvelkctl version <app> -l [-v <version>]` instead.",
    "deprecated", setupFrom<kVersions>};

}  // namespace commands
