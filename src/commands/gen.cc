#include "cli/man_page.h"
#include "cmdkit/utils.h"
#include "commands/root.h"

namespace commands {
namespace {

bool genMan = false;

util::Error genManPages(const cli::Command& root) {
  return cli::genManTree(root, {"Tolva velk app command-line tool.", "3"}, ".", "-");
}

util::Error genRun(cli::Command& cmd, const Args&) {
  if (!genMan) {
    print(cmd.helpText());
    return {};
  }
  if (util::Error err = genManPages(*cmd.root())) {
    return err;
  }
  println(
      "Man pages are generated in current directory, please move them to your system's man "
      "pages location.\n        Usually it's '/usr/share/man/man3' for section 3. Please refer "
      "to https://refspecs.linuxfoundation.org/FHS_2.3/fhs-2.3.html#USRSHAREMANMANUALPAGES for "
      "more details.");
  return {};
}

}  // namespace

namespace {

void setupCommand(cli::Command& cmd) {
  describe(cmd, "Generate man pages in current directory.", genRun);
  cmd.flags().boolVarP(&genMan, "man", 'm', false,
                       "Generate man pages, man pages for all of commands will be generated under "
                       "current directory, you should move it to your OS's man pages directory.");
}

}  // namespace

extern const CommandEntry kGenCommand{"gen", "Generate man pages.", "other", setupCommand};

}  // namespace commands
