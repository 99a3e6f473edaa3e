/*
 * Removes versions of one app through a single hub call and prints what the hub returns for them.
 */
#include "cmdkit/shape.h"
#include "cmdkit/version_list.h"

namespace commands {

using namespace cmdkit;

namespace {

util::Error runRmVersionCmd(const NoOptions&, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // The hub judges the versions; none at all is its call too.
  std::vector<std::string> versions(in.args.begin() + 1, in.args.end());
  // The first argument is the app and the rest are versions, passed on as text: `rmversion web 3
  // 4` sends "web" with {"3", "4"}. AppRule::First has to guarantee that first argument, since the
  // copy above starts one past it.
  auto rets = client.RmVersion(&xl, in.args[0], versions);
  if (!rets.ok()) {
    return in.fail("Failed to remove velk app version: ", rets.error(), CmdVersion);
  }
  printRmVersionRets(rets.value());
  return {};
}

constexpr Shape<NoOptions> kRmversion{
    .apps = AppRule::First,
    .worker = runRmVersionCmd,
};

}  // namespace

extern const CommandEntry kRmversionCommand{
    "rmversion <app>",
    "[DEPRECATED] Delete a specified velk app version.      Please use `zvelkctl "
    "version <app> -r -v <version>` instead.",
    "deprecated", setupFrom<kRmversion>};

}  // namespace commands
