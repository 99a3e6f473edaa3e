/*
 * Registers the apps named on the command line, or unregisters them when the flag asks for it, one
 * after another in a single session. The flag values land in a RegisterOptions through bindFlags,
 * and runRegisterCmd reads them from there. kRegister ties the two functions together, and
 * kRegisterCommand carries the result to the command tree.
 */
#include "cmdkit/record_text.h"
#include "cmdkit/shape.h"

namespace commands {

using namespace cmdkit;

namespace {

// The defaults here are given again in bindFlags, so change both together.
struct RegisterOptions {
  int mode = 2;
  std::string desc;
  bool unregister = false;
};

void bindFlags(cli::FlagSet& flags, RegisterOptions& o) {
  flags.intVarP(&o.mode, "mode", 'm', 2,
                "velk app mode. 0:  public, 1: protected, 2: private(default).");
  flags.stringVarP(&o.desc, "description", 'd', "", "Description of this app.");
  flags.boolVarP(&o.unregister, "unregister", 'u', false, "Unregister this velk app.");
}

util::Error runRegisterCmd(const RegisterOptions& o, Invocation& in) {
  auto session = in.session();
  if (!session.ok()) {
    return session.error();
  }
  auto [xl, client] = session.value();
  // The first failure ends the run and earlier apps keep their new state: with `reg a b c` and b
  // failing, a is registered and c is never tried. One mode and one description serve all the
  // apps.
  for (const auto& app : in.args) {
    if (o.unregister) {
      print("Unregistering velk " + app + "...\n");
      if (util::Error err = client.Unregister(&xl, app)) {
        return in.fail("Unregister velk failed: ", err, CmdUnregister);
      }
      println("Unregister velk app " + app + " succeed.");
      continue;
    }
    print("Registering velk " + app + "...\n");
    if (util::Error err = client.Register(&xl, app, o.mode, o.desc)) {
      return in.fail("Register velk failed: ", err, CmdRegister);
    }
    println("Velk name:\t " + app);
    println("Access mode:\t " + aclModeName(o.mode));
    println("Description:\t " + o.desc);
    println("");
  }
  if (!o.unregister) {
    println(
        "To run an velk app, you should:\n1. Deploy it via\n\t`zvelkctl build <app> -f <dir>` "
        "\n2. Set production version via\n\t`zvelkctl version <app> -c -v <version index>`\n3. "
        "Create one or more instances and run it via\n\t`zvelkctl resize <app> -n <number of "
        "instances>`.");
  }
  return {};
}

constexpr Shape<RegisterOptions> kRegister{
    .longText =
        "After creating an velk app with this command, you can build an velk "
        "app, and provide service via this app.\n    ",
    .apps = AppRule::Each,
    .flags = bindFlags,
    .worker = runRegisterCmd,
};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern lets the declaration
// in root.cc link to it.
extern const CommandEntry kRegisterCommand{"reg <app>",
                                           "Create an velk app within your Tolva account.",
                                           "essential", setupFrom<kRegister>};

}  // namespace commands
