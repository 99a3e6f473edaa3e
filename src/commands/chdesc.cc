/*
 * Changes the description of an app or of one of its versions. The worker checks the text before
 * it opens the session, so a missing description costs no login. An error from the client goes
 * through in.fail, and success prints one line.
 */
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

struct ChdescOptions {
  int version = 0;
  std::string desc;
};

void bindFlags(cli::FlagSet& flags, ChdescOptions& o) {
  flags.intVarP(&o.version, "version", 'v', 0,
                "Version of velk app you want to change its description. If this flag is "
                "not set, the velk app's description will be changed. With a valid "
                "version, it will change description of the specified version.");
  flags.stringVarP(&o.desc, "description", 'd', "", "Description of the velk.");
}

util::Error checkDesc(const ChdescOptions& o) {
  // An explicit `-d ""` looks the same as a missing flag, so this command cannot clear a
  // description.
  if (o.desc.empty()) {
    return usageError(
        "Missing description to update, please provide it with -d/--description flag.");
  }
  return {};
}

util::Error runChangeDescCmd(const ChdescOptions& o, Invocation& in) {
  if (util::Error err = checkDesc(o)) {
    return err;
  }
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // Version 0, the flag's default, is passed on as it is: it stands for the app itself, as the
  // help of -v says.
  if (util::Error err = client.ChangeDesc(&xl, in.args[0], o.version, o.desc)) {
    return in.fail("Update velk description failed: ", err, CmdDesc);
  }
  println("Succeed.");
  return {};
}

constexpr Shape<ChdescOptions> kChdesc{
    .longText =
        "Update velk app's description, you can also change any of its versions "
        "description via -v/--version flag.",
    .apps = AppRule::First,
    .flags = bindFlags,
    .worker = runChangeDescCmd,
};

}  // namespace

extern const CommandEntry kChdescCommand{"chdesc <app>", "Update velk app's description.", "other",
                                         setupFrom<kChdesc>};

}  // namespace commands
