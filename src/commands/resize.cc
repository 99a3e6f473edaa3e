/*
 * Sets how many instances of one app should run, then shows the state of those instances.
 * runResizeCmd checks the number first, so a negative one is refused before a session is asked
 * for.
 */
#include "cmdkit/instance_range.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

struct ResizeOptions {
  int num = 1;
};

void bindFlags(cli::FlagSet& flags, ResizeOptions& o) {
  flags.intVarP(&o.num, "num", 'n', 1, "The num of the velk instance.");
}

util::Error checkNum(const ResizeOptions& o) {
  if (o.num < 0) {
    return usageError(
        "The number of instances should be larger than or equal to 0, 0 means to remove all "
        "running instances of this velk app.");
  }
  return {};
}

util::Error runResizeCmd(const ResizeOptions& o, Invocation& in) {
  if (util::Error err = checkNum(o)) {
    return err;
  }
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // AppRule::One in kResize is what makes reading the first argument valid here.
  const std::string& app = in.args[0];
  if (auto resized = client.Resize(&xl, app, o.num); !resized.ok()) {
    return in.fail("Failed to resize velk app: ", resized.error(), CmdResize);
  }
  println("Succeed.");
  if (o.num == 0) {
    return {};
  }
  // Instances are numbered from 1, so `-n 3` asks for 1 to 3. Zero returned above, as its range
  // would be 1 to 0. An error here comes after the resize itself has been accepted.
  auto states = client.State(&xl, app, 1, o.num);
  if (!states.ok()) {
    return in.fail("Failed to inspect instances' state of velk app '" + app + "', with error: ",
                   states.error(), CmdState);
  }
  printAppState(states.value());
  return {};
}

constexpr Shape<ResizeOptions> kResize{
    .apps = AppRule::One,
    .flags = bindFlags,
    .worker = runResizeCmd,
};

}  // namespace

extern const CommandEntry kResizeCommand{"resize <app>", "Resize number of running velk instances.",
                                         "essential", setupFrom<kResize>};

}  // namespace commands
