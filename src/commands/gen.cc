/*
 * Writes man pages for the whole command tree into the current directory when -m is given, and
 * otherwise prints the command's own help text and succeeds.
 */
#include "cli/man_page.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

struct GenOptions {
  bool genMan = false;
};

void bindFlags(cli::FlagSet& flags, GenOptions& o) {
  flags.boolVarP(&o.genMan, "man", 'm', false,
                 "Generate man pages, man pages for all of commands will be generated under "
                 "current directory, you should move it to your OS's man pages directory.");
}

util::Error genManPages(const cli::Command& root) {
  return cli::genManTree(root, {"Tolva velk app command-line tool.", "3"}, ".", "-");
}

// Contacts no hub and opens no session, so it works without a login. The hint on where to move the
// pages shows only after genManPages succeeded.
util::Error genRun(const GenOptions& o, Invocation& in) {
  if (!o.genMan) {
    print(in.cmd.helpText());
    return {};
  }
  // Starts from the root command, not from gen itself, so that the pages cover the whole tool.
  if (util::Error err = genManPages(*in.cmd.root())) {
    return err;
  }
  println(
      "Man pages are generated in current directory, please move them to your system's man "
      "pages location.\n        Usually it's '/usr/share/man/man3' for section 3. Please refer "
      "to https://refspecs.linuxfoundation.org/FHS_2.3/fhs-2.3.html#USRSHAREMANMANUALPAGES for "
      "more details.");
  return {};
}

constexpr Shape<GenOptions> kGen{
    .longText = "Generate man pages in current directory.",
    .flags = bindFlags,
    .worker = genRun,
};

}  // namespace

extern const CommandEntry kGenCommand{"gen", "Generate man pages.", "other", setupFrom<kGen>};

}  // namespace commands
