#include "cmdkit/shape.h"
#include "util/console.h"

namespace cmdkit {

util::Error Invocation::fail(const std::string& prefix, const util::Error& err, int kind) const {
  return remoteFailure(ctx.xl(), prefix, err, kind);
}

namespace {

// First looks at args[0] only, so `app1 ..` passes here and the command must check the second
// argument itself.
util::Error checkApps(AppRule rule, const Args& args) {
  switch (rule) {
    case AppRule::None:
      return {};
    case AppRule::First:
      if (args.empty()) {
        return missingAppName();
      }
      return checkAppName(args[0]);
    case AppRule::One:
      return checkOneApp(args);
    case AppRule::Each:
      return checkAppNames(args);
  }
  return {};
}

// The run's streams stand in for the process's console while the command
// runs: the layers below (the login hint, the logger's lines) print through
// util::console() and reach no context, yet their lines must go where the
// run's own go.
class RunConsole {
 public:
  explicit RunConsole(const util::Console& run) : saved_(util::console()) { util::console() = run; }
  RunConsole(const RunConsole&) = delete;
  RunConsole& operator=(const RunConsole&) = delete;
  ~RunConsole() { util::console() = saved_; }

 private:
  util::Console saved_;
};

}  // namespace

util::Error runCommand(cli::Command& cmd, const Args& args, AppRule apps,
                       const std::function<util::Error(Invocation&)>& worker) {
  auto* root = dynamic_cast<RootCommand*>(cmd.root());
  if (root == nullptr) {
    return localError(cmd.commandPath() + ": not a command of the tool's root");
  }
  // One context for the whole run: the host table is read once however
  // many steps need it.
  std::unique_ptr<RunContext> ctx = root->newContext(root->hosts);
  RunConsole streams(ctx->console());
  if (util::Error err = checkApps(apps, args)) {
    return err;
  }
  Invocation in{cmd, args, *ctx};
  return worker(in);
}

}  // namespace cmdkit
