#pragma once
// The one shape of a command: what a command file declares, and the runner
// that does the steps every command repeats (app names, the hub session,
// the usage appended to a usage error) in the order the command declares.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "cli/command.h"
#include "cmdkit/client_setup.h"
#include "cmdkit/errdef.h"
#include "cmdkit/utils.h"
#include "util/error.h"

namespace cmdkit {

/// The app names a command takes, checked first of all.
enum class AppRule {
  None,   ///< none (list, login, gen), or the command checks its own (pushimage)
  First,  ///< at least one, and the first a valid name; the rest are the command's
  One,    ///< exactly one, a valid name
  Each,   ///< at least one, each a valid name
};

/// What the runner opens for the worker.
enum class Needs {
  Nothing,
  HubSession,  ///< a request logger and obtainReqClient()
  LogService,  ///< a request logger and obtainLogReqClient()
};

/// Where the command's own checks of flags and arguments come: before the
/// session is opened (their errors need no login), or after it.
enum class ChecksAt { BeforeSession, AfterSession };

/// The host table the root's --local and --config chose for the run of
/// `cmd`, read from the root's flags.
Hosts hostsOf(const cli::Command& cmd);

/// What a worker gets: its command and arguments, the host table the root's
/// flags chose, and the session it declared it needs.
struct Invocation {
  cli::Command& cmd;
  const Args& args;
  Hosts hosts;
  std::optional<HubSession> hub;

  /// The session of a command that needs one.
  HubSession& session() { return *hub; }
  /// The -2 error of a failed remote call: `prefix`, then the call's error
  /// text translated for `kind`, with the session's request id.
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
  Needs needs = Needs::Nothing;
  ChecksAt checksAt = ChecksAt::BeforeSession;
  /// Declares the flags, bound to the run's options.
  void (*flags)(cli::FlagSet&, Options&) = nullptr;
  /// The command's own checks of its flags and arguments, after the app
  /// names; may settle what the worker needs (chflavor's menu).
  util::Error (*check)(Options&, const Args&) = nullptr;
  /// When what the command needs depends on its flags (log -b).
  Needs (*needsFor)(const Options&) = nullptr;
  /// The command's work.
  util::Error (*worker)(const Options&, Invocation&) = nullptr;
};

/// A shape with its options erased, as the runner takes it.
struct Steps {
  AppRule apps;
  Needs needs;
  ChecksAt checksAt;
  void* options;
  util::Error (*check)(void* options, const Args&);
  util::Error (*worker)(void* options, Invocation&);
};

/// Runs one command: the app names, then the checks and the session in the
/// declared order, then the worker.
util::Error runCommand(cli::Command& cmd, const Args& args, const Steps& steps);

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
    Options& o = *options;
    Needs needs = shape.needs;
    if constexpr (shape.needsFor != nullptr) {
      needs = shape.needsFor(o);
    }
    Steps steps{shape.apps, needs, shape.checksAt, &o, nullptr, [](void* p, Invocation& in) {
                  return shape.worker(*static_cast<Options*>(p), in);
                }};
    if constexpr (shape.check != nullptr) {
      steps.check = [](void* p, const Args& a) {
        return shape.check(*static_cast<Options*>(p), a);
      };
    }
    return runCommand(c, args, steps);
  });
}

}  // namespace cmdkit
