#include "cmdkit/run_context.h"

#include <cstdlib>

#include "auth/host_tables.h"
#include "auth/login.h"
#include "cli/go_quote.h"
#include "cmdkit/errdef.h"
#include "rpc/client.h"
#include "upload/conf.h"

namespace cmdkit {
namespace {

// The base URL the host table gives for `key`: a -1 error `missing` without
// an entry, and one naming the key when the entry is not a base URL.
util::Result<std::string> baseUrlOf(const auth::HostTable& table, const std::string& key,
                                    const char* missing) {
  auto it = table.find(key);
  if (it == table.end()) {
    return localError(missing);
  }
  if (util::Error err = auth::checkBaseUrl(it->first, it->second)) {
    return localError(err.text());
  }
  return it->second;
}

}  // namespace

// A hosts file wins over the local flag when both are set.
auth::EnvMode envModeOf(const Hosts& hosts) {
  if (!hosts.hostsConfigFile.empty()) {
    return auth::EnvMode::HostsFile;
  }
  return hosts.local ? auth::EnvMode::Loopback : auth::EnvMode::Default;
}

ClientMakers defaultClientMakers() { return {}; }

RunContext::RunContext(Hosts hosts, ClientMakers makers)
    : hosts_(std::move(hosts)),
      makers_(std::move(makers)),
      uploadUserAgent_(upload::userAgentFor("")) {}

// The pointer leads into table_, so it must not outlive this context.
util::Result<const auth::HostTable*> RunContext::hostTable() {
  if (!table_) {
    table_.emplace(auth::hostTableFor(envModeOf(hosts_), hosts_.hostsConfigFile));
  }
  if (!table_->ok()) {
    return table_->error();
  }
  return &table_->value();
}

util::Result<auth::Env*> RunContext::GetVelkEnv() {
  if (!env_) {
    auto table = hostTable();
    if (!table.ok()) {
      return table.error();
    }
    // Reached only with a usable table. After a table failure env_ stays empty, and the next call
    // gets the kept error from hostTable().
    env_.emplace(auth::NewEnv("zvelk", envModeOf(hosts_), *table.value()));
  }
  return &*env_;
}

util::Result<auth::Env*> RunContext::loggedIn() {
  auto e = GetVelkEnv();
  if (!e.ok()) {
    return e.error();
  }
  if (!login_) {
    login_.emplace(auth::TryLogin(*e.value()));
  }
  // Two tests in one type: the optional tells whether a login was tried, and the error inside it
  // is true only when that login failed.
  if (*login_) {
    return *login_;
  }
  return e;
}

logging::xlog::Logger& RunContext::xl() {
  if (!xl_) {
    xl_.emplace(logging::xlog::newDummy());
  }
  return *xl_;
}

util::Result<HubSession> RunContext::session(
    std::optional<util::Result<hub::Client>>& slot,
    const std::function<util::Result<hub::Client>(RunContext&)>& make) {
  // The logger first: its request id exists before the client is made.
  logging::xlog::Logger& logger = xl();
  // The slot is hub_ or logService_, so each service has its own client while both share the
  // logger.
  if (!slot) {
    slot.emplace(make(*this));
  }
  if (!slot->ok()) {
    return slot->error();
  }
  return HubSession{logger, slot->value()};
}

util::Result<HubSession> RunContext::hubSession() { return session(hub_, makers_.hub); }

util::Result<HubSession> RunContext::logSession() {
  return session(logService_, makers_.logService);
}

util::Result<std::string> RunContext::uploadEndpoint() {
  // Only the local flag sends uploads to the table's "up" entry; a hosts file without it leaves
  // the choice to upload::UP_HOST().
  if (!hosts_.local) {
    return upload::UP_HOST();
  }
  auto table = hostTable();
  if (!table.ok()) {
    return table.error();
  }
  return baseUrlOf(*table.value(), "up", "up service not found!");
}

rpc::v1::Client RunContext::uploadClient() const {
  return rpc::v1::Client(http::Client(makers_.uploadTransport()), uploadUserAgent_);
}

util::Result<docker::Client*> RunContext::dockerClient() {
  if (!docker_) {
    docker_.emplace(makers_.docker(*this));
  }
  if (!docker_->ok()) {
    return docker_->error();
  }
  return &docker_->value();
}

util::Result<hub::Client> obtainReqClient(RunContext& ctx) {
  auto env = ctx.GetVelkEnv();
  if (!env.ok()) {
    return env.error();
  }
  // The host is checked ahead of the login, so a missing or malformed entry is reported without a
  // login attempt.
  auto host = baseUrlOf(env.value()->Vars, "velkhub", "velkhub service not found!");
  if (!host.ok()) {
    return host.error();
  }
  auto loggedIn = ctx.loggedIn();
  if (!loggedIn.ok()) {
    return loggedIn.error();
  }
  hub::Client client;
  client.Host = std::move(host.value());
  client.Conn = rpc::Client(http::Client(loggedIn.value()->Transport));
  return client;
}

util::Result<hub::Client> obtainLogReqClient(RunContext& ctx) {
  // Here the login comes first, so its failure is reported ahead of a missing "velklog" entry.
  auto env = ctx.loggedIn();
  if (!env.ok()) {
    return env.error();
  }
  auto host = baseUrlOf(env.value()->Vars, "velklog", "velk service not found!");
  if (!host.ok()) {
    return host.error();
  }
  hub::Client client;
  client.Host = std::move(host.value());
  client.Conn = rpc::Client(http::Client(env.value()->Transport));
  return client;
}

util::Result<docker::Client> obtainDockerClient(RunContext&) {
  const char* env = std::getenv("DOCKER_HOST");
  std::string endpoint = env != nullptr && *env != '\0' ? env : "unix:///var/run/docker.sock";
  auto cli = docker::Client::New(endpoint, "v1.20", {{"User-Agent", docker::kUserAgent}},
                                 docker::tlsFromEnv());
  if (!cli.ok()) {
    return util::Error::plain("dockerclient.NewClient error: " + cli::goQuote(cli.error().text()));
  }
  return cli;
}

std::string withHostHint(const Hosts& hosts, std::string errorText) {
  // The hint concerns the default hosts only; with the local flag or a hosts file the text comes
  // back unchanged.
  if (hosts.local || !hosts.hostsConfigFile.empty()) {
    return errorText;
  }
  if (std::string hint = auth::placeholderHostHint(errorText); !hint.empty()) {
    errorText += "\n" + hint;
  }
  return errorText;
}

}  // namespace cmdkit
