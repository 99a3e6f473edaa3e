/*
 * Turns a command's host options into a client for the hub or the log service. Data runs from
 * Hosts through GetVelkEnv into a login environment, from its Vars to a checked base URL, and
 * through TryLogin to the transport the client is built on. The session openers go through the
 * replaceable clientSource(), so a substituted source reaches them without any change in the
 * commands.
 */
#include "cmdkit/client_setup.h"

#include "auth/host_tables.h"
#include "auth/login.h"
#include "cmdkit/errdef.h"

namespace commands {

util::Result<auth::Env> GetVelkEnv(const Hosts& hosts, const std::string& app) {
  int mode = auth::ModeDefault;
  if (hosts.local) {
    mode = auth::ModeLoopback;
  }
  // With both options set, this second test overwrites ModeLoopback.
  if (!hosts.hostsConfigFile.empty()) {
    mode = auth::ModeHostsFile;
  }
  // Assigned on every call, an empty path included, so a file named for an earlier call does not
  // carry over.
  auth::hostsConfigFile = hosts.hostsConfigFile;
  return auth::NewEnv(app, mode);
}

// The URL is checked before TryLogin too, so a malformed host table fails before any login work.
// `it` is read again after the login, which must therefore leave that Vars entry in place.
util::Result<hub::Client> obtainReqClient(const Hosts& hosts) {
  auto env = GetVelkEnv(hosts, "zvelk");
  if (!env.ok()) {
    return env.error();
  }
  auto it = env.value().Vars.find("velkhub");
  if (it == env.value().Vars.end()) {
    return localError("velkhub service not found!");
  }
  if (util::Error err = auth::checkBaseUrl(it->first, it->second)) {
    return localError(err.text());
  }
  // Returned unwrapped: localError would keep only the text and lose the error's own type.
  if (util::Error err = auth::TryLogin(env.value())) {
    return err;
  }
  hub::Client client;
  client.Host = it->second;
  client.Conn = rpc::Client(rpc::HttpClient(env.value().Transport));
  return client;
}

util::Result<hub::Client> obtainLogReqClient(auth::Env& context) {
  if (util::Error err = auth::TryLogin(context)) {
    return err;
  }
  auto it = context.Vars.find("velklog");
  if (it == context.Vars.end()) {
    return localError("velk service not found!");
  }
  if (util::Error err = auth::checkBaseUrl(it->first, it->second)) {
    return localError(err.text());
  }
  hub::Client client;
  client.Host = it->second;
  client.Conn = rpc::Client(rpc::HttpClient(context.Transport));
  return client;
}

// Built on first use and handed out by reference, so an assignment through it redirects every
// later open until it is undone.
ClientSource& clientSource() {
  static ClientSource source{obtainReqClient, [](const Hosts& hosts) -> util::Result<hub::Client> {
                               auto env = GetVelkEnv(hosts, "zvelk");
                               if (!env.ok()) {
                                 return env.error();
                               }
                               return obtainLogReqClient(env.value());
                             }};
  return source;
}

util::Result<hub::Client> openHubClient(const Hosts& hosts) { return clientSource().hub(hosts); }

namespace {

util::Result<HubSession> openSession(
    const Hosts& hosts, const std::function<util::Result<hub::Client>(const Hosts&)>& open) {
  xlog::Logger xl = xlog::newDummy();
  auto client = open(hosts);
  if (!client.ok()) {
    return client.error();
  }
  return HubSession{std::move(xl), std::move(client).value()};
}

}  // namespace

util::Result<HubSession> openHubSession(const Hosts& hosts) {
  return openSession(hosts, clientSource().hub);
}

util::Result<HubSession> openLogSession(const Hosts& hosts) {
  return openSession(hosts, clientSource().logService);
}

std::string withHostHint(const Hosts& hosts, std::string errorText) {
  if (hosts.local || !hosts.hostsConfigFile.empty()) {
    return errorText;
  }
  // An empty hint leaves the text as it came, without a trailing newline.
  if (std::string hint = auth::placeholderHostHint(errorText); !hint.empty()) {
    errorText += "\n" + hint;
  }
  return errorText;
}

}  // namespace commands
