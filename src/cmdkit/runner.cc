#include "cmdkit/shape.h"

namespace cmdkit {

util::Error Invocation::fail(const std::string& prefix, const util::Error& err, int kind) const {
  return remoteFailure(hub->xl, prefix, err, kind);
}

Hosts hostsOf(const cli::Command& cmd) {
  const cli::FlagSet& flags = cmd.root()->persistentFlags();
  Hosts hosts;
  if (const cli::Flag* local = flags.lookup("local"); local != nullptr && local->boolVar) {
    hosts.local = *local->boolVar;
  }
  if (const cli::Flag* config = flags.lookup("config"); config != nullptr && config->stringVar) {
    hosts.hostsConfigFile = *config->stringVar;
  }
  return hosts;
}

namespace {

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

util::Error open(Invocation& in, Needs needs) {
  if (needs == Needs::Nothing) {
    return {};
  }
  util::Result<HubSession> session =
      needs == Needs::HubSession ? openHubSession(in.hosts) : openLogSession(in.hosts);
  if (!session.ok()) {
    return session.error();
  }
  in.hub.emplace(std::move(session).value());
  return {};
}

}  // namespace

util::Error runCommand(cli::Command& cmd, const Args& args, const Steps& steps) {
  if (util::Error err = checkApps(steps.apps, args)) {
    return err;
  }
  Invocation in{cmd, args, hostsOf(cmd), std::nullopt};
  const bool checkFirst = steps.checksAt == ChecksAt::BeforeSession;
  if (checkFirst && steps.check != nullptr) {
    if (util::Error err = steps.check(steps.options, args)) {
      return err;
    }
  }
  if (util::Error err = open(in, steps.needs)) {
    return err;
  }
  if (!checkFirst && steps.check != nullptr) {
    if (util::Error err = steps.check(steps.options, args)) {
      return err;
    }
  }
  return steps.worker(steps.options, in);
}

}  // namespace cmdkit
