/*
 * Unregisters the named apps one after another in a single session, making the same hub call as
 * `reg <app> -u`.
 */
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

util::Error runUnregisterCmd(const NoOptions&, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // The first failure ends the loop, and apps handled before it stay unregistered: with `unreg a b
  // c` and b failing, a is gone and c is untouched. No confirmation is asked for, although the
  // help text calls the operation irrevocable.
  for (const auto& app : in.args) {
    print("Unregistering velk " + app + "...\n");
    if (util::Error err = client.Unregister(&xl, app)) {
      return in.fail("Unregister velk failed: ", err, CmdUnregister);
    }
    println("Unregister velk app '" + app + "' succeed.");
  }
  return {};
}

constexpr Shape<NoOptions> kUnreg{
    .longText =
        "Delete a specified velk app you create. This operation is irrevocable!\nWARNING: "
        "This command has been deprecated and you can use `zvelkctl reg <app> -u` "
        "instead. Enter `zvelkctl help reg` for more details.\n",
    .apps = AppRule::Each,
    .worker = runUnregisterCmd,
};

}  // namespace

extern const CommandEntry kUnregCommand{
    "unreg <app>",
    "[DEPRECATED] Delete the velk app you create.           Please use `zvelkctl reg "
    "<app> -u` instead.",
    "deprecated", setupFrom<kUnreg>};

}  // namespace commands
