/*
 * Prints the names of the user's apps, one per line in the order of the hub's reply, after opening
 * a session; an empty reply prints nothing and still succeeds.
 */
#include "cmdkit/shape.h"
#include "util/display_text.h"

namespace commands {

using namespace cmdkit;

namespace {

util::Error runListCmd(const NoOptions&, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  auto names = client.List(&xl);
  if (!names.ok()) {
    return in.fail("Failed to list velk apps: ", names.error(), CmdList);
  }
  for (const auto& name : names.value()) {
    println(name);
  }
  return {};
}

constexpr Shape<NoOptions> kList{
    .worker = runListCmd,
};

}  // namespace

extern const CommandEntry kListCommand{"list", "Print all of velk apps user has been created.",
                                       "essential", setupFrom<kList>};

}  // namespace commands
