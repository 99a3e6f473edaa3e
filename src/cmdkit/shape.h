#pragma once
// The one shape of a command: what a command file declares, and the runner
// that does the steps every command repeats (the run's context, the app
// names, the usage appended to a usage error). The rest of the order is the
// worker's own: its checks, then the first call that needs a login.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "cli/command.h"
#include "cmdkit/app_names.h"
#include "cmdkit/console_lines.h"
#include "cmdkit/errdef.h"
#include "cmdkit/run_context.h"
#include "util/error.h"

namespace cmdkit {

/// A command as the root's listing shows it, and the function that adds
/// the rest (help text, flags and run function: `setupFrom`) when the command
/// is looked up. Constant data: until a run looks a command up, it is not
/// even made.
using CommandEntry = cli::CommandStub;

/// The app names a command takes, checked first of all.
enum class AppRule {
  None,   ///< none (list, login, gen), or the command checks its own (pushimage)
  First,  ///< at least one, and the first a valid name; the rest are the command's
  One,    ///< exactly one, a valid name
  Each,   ///< at least one, each a valid name
};

/// The root of a tree of the kit's commands: the root's options that every
/// run starts from, and how a run's context is made from them.
class RootCommand : public cli::Command {
 public:
  /// The root's --local and --config.
  Hosts hosts;
  /// Makes the context of one run; a test puts in one over its fakes.
  std::function<std::unique_ptr<RunContext>(const Hosts&)> newContext = [](const Hosts& h) {
    return std::make_unique<RunContext>(h);
  };
};

/// What a worker gets: its command and arguments, and the run's context, of
/// which it opens the session it needs when it needs it.
struct Invocation {
  cli::Command& cmd;
  const Args& args;
  RunContext& ctx;

  /// The hub session, opened on the first call (the environment, the saved
  /// login, the hub client); its error as obtainReqClient returns it.
  util::Result<HubSession> session() { return ctx.hubSession(); }
  /// The log service's session, as session().
  util::Result<HubSession> logSession() { return ctx.logSession(); }
  /// The -2 error of a failed remote call: `prefix`, then the call's error
  /// text translated for `kind`, with the run's request id.
  util::Error fail(const std::string& prefix, const util::Error& err, int kind) const;
};

/// No flags of its own.
struct NoOptions {};

/// A command's declared shape; `Options` is its own struct of flag values,
/// one per run, to which `flags` binds the flags.
template <class O>
struct Shape {
  using Options = O;
  const char* longText = "";
  AppRule apps = AppRule::None;
  /// Declares the flags, bound to the run's options.
  void (*flags)(cli::FlagSet&, Options&) = nullptr;
  /// The command's work, once the app names are checked.
  util::Error (*worker)(const Options&, Invocation&) = nullptr;
};

/// Runs one command of a RootCommand's tree: makes the run's context, checks
/// the app names by `apps`, then calls `worker`.
util::Error runCommand(cli::Command& cmd, const Args& args, AppRule apps,
                       const std::function<util::Error(Invocation&)>& worker);

/// The setup function of a command of shape `shape` (a constant of static
/// storage): its help text, its flags bound to options of its own, and its
/// run function, wrapped by wrapError.
template <const auto& shape>
void setupFrom(cli::Command& cmd) {
  using Options = typename std::remove_cvref_t<decltype(shape)>::Options;
  auto options = std::make_shared<Options>();
  cmd.longText = shape.longText;
  if constexpr (shape.flags != nullptr) {
    shape.flags(cmd.flags(), *options);
  }
  cmd.run = wrapError([options](cli::Command& c, const Args& args) {
    return runCommand(c, args, shape.apps,
                      [&](Invocation& in) { return shape.worker(*options, in); });
  });
}

}  // namespace cmdkit
