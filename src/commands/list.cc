#include "cmdkit/shape.h"
#include "util/display_text.h"

namespace commands {

using namespace cmdkit;

namespace {

util::Error runListCmd(const NoOptions&, Invocation& in) {
  auto& [xl, client] = in.session();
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
    .needs = Needs::HubSession,
    .worker = runListCmd,
};

}  // namespace

extern const CommandEntry kListCommand{"list", "Print all of velk apps user has been created.",
                                       "essential", setupFrom<kList>};

}  // namespace commands
