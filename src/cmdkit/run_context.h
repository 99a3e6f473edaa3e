#pragma once
// What one run of a command shares with all its steps: the root's options,
// the console's streams, the host table read once, and what is made from
// them on first use (the environment with its restored login, the hub
// client, the log service's client, the upload endpoint and client, the
// Docker client). The runner builds it once and hands it down; nothing of a
// run is kept anywhere else.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "auth/env.h"
#include "docker/client.h"
#include "http/transport.h"
#include "hub/client.h"
#include "logging/request_logger.h"
#include "rpc/client_v1.h"
#include "util/console.h"
#include "util/error.h"

namespace cmdkit {

/// The host table the root's --local and --config choose.
struct Hosts {
  bool local = false;           ///< --local
  std::string hostsConfigFile;  ///< --config; empty when not given
};

/// The mode of the host table `hosts` chooses: a hosts file wins over --local.
auth::EnvMode envModeOf(const Hosts& hosts);

/// What a worker uses for its remote calls: the run's request logger (one
/// request id for all calls) and a client.
struct HubSession {
  logging::xlog::Logger& xl;
  hub::Client& client;
};

class RunContext;

// The tool's makers, each described below.
util::Result<hub::Client> obtainReqClient(RunContext& ctx);
util::Result<hub::Client> obtainLogReqClient(RunContext& ctx);
util::Result<docker::Client> obtainDockerClient(RunContext& ctx);

/// How the context makes its clients and where its streams go; a test puts
/// its own in (clients over the fake transport, streams it reads back).
/// Each member left out is the tool's own.
struct ClientMakers {
  std::function<util::Result<hub::Client>(RunContext&)> hub = obtainReqClient;
  std::function<util::Result<hub::Client>(RunContext&)> logService = obtainLogReqClient;
  /// The transport of the build's upload, asked for when the upload client
  /// is made.
  std::function<http::TransportPtr()> uploadTransport = rpc::v1::defaultTransportV1;
  std::function<util::Result<docker::Client>(RunContext&)> docker = obtainDockerClient;
  /// The streams the run prints to and reads from.
  util::Console console = util::console();
};

/// The makers of the tool: obtainReqClient, obtainLogReqClient, the upload
/// transport of rpc::v1, obtainDockerClient, and the process's console.
ClientMakers defaultClientMakers();

/// One run's context. Everything in it is made on first use and then kept,
/// so a hosts file is read once however many steps need the table.
class RunContext {
 public:
  explicit RunContext(Hosts hosts, ClientMakers makers = defaultClientMakers());
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const Hosts& hosts() const { return hosts_; }
  /// The run's standard output, error and input. While the command runs,
  /// util::console() points to them (runCommand), so that the layers below
  /// print there too.
  const util::Console& console() const { return makers_.console; }

  /// The host table of the root's options. A hosts file that cannot be read
  /// or parsed: the fatal line and ExitRequest(1), once; the same error after.
  util::Result<const auth::HostTable*> hostTable();
  /// The login environment "zvelk" over hostTable() (the platform's
  /// GetVelkEnv), made once; its login not restored.
  util::Result<auth::Env*> GetVelkEnv();
  /// GetVelkEnv() with its saved login restored (TryLogin), once.
  util::Result<auth::Env*> loggedIn();

  /// The run's request logger.
  logging::xlog::Logger& xl();
  /// The hub session: the request logger and the hub client, made on first
  /// call by the makers' `hub`; its error unchanged.
  util::Result<HubSession> hubSession();
  /// The log service's session, as hubSession() with the makers' `logService`.
  util::Result<HubSession> logSession();

  /// Where the build's upload goes: UP_HOST, or with --local the host
  /// table's "up" entry (a -1 error "up service not found!" without one).
  util::Result<std::string> uploadEndpoint();
  /// The User-Agent of the upload client.
  const std::string& uploadUserAgent() const { return uploadUserAgent_; }
  /// The upload client: the makers' upload transport and that User-Agent.
  rpc::v1::Client uploadClient() const;

  /// The Docker client, made on first call by the makers' `docker`; its
  /// error unchanged.
  util::Result<docker::Client*> dockerClient();

 private:
  util::Result<HubSession> session(
      std::optional<util::Result<hub::Client>>& slot,
      const std::function<util::Result<hub::Client>(RunContext&)>& make);

  Hosts hosts_;
  ClientMakers makers_;
  std::string uploadUserAgent_;
  std::optional<util::Result<auth::HostTable>> table_;
  std::optional<auth::Env> env_;
  std::optional<util::Error> login_;
  std::optional<logging::xlog::Logger> xl_;
  std::optional<util::Result<hub::Client>> hub_;
  std::optional<util::Result<hub::Client>> logService_;
  std::optional<util::Result<docker::Client>> docker_;
};

/// The hub client of a command: the host table's "velkhub" base URL over an
/// HTTP client whose transport is the restored login. Without a "velkhub"
/// entry: a -1 error "velkhub service not found!" and no login restore.
/// Without a saved login: TryLogin's hint and its ExitRequest.
util::Result<hub::Client> obtainReqClient(RunContext& ctx);

/// A hub client aimed at the log service ("velklog"), signing as the hub's
/// does: the login is restored first, then the entry looked up (a -1 error
/// "velk service not found!" without it).
util::Result<hub::Client> obtainLogReqClient(RunContext& ctx);

/// The Docker client of `pushimage`: the daemon DOCKER_HOST names (the
/// local socket when unset or empty), API v1.20, TLS from the environment.
/// A host the client refuses: "dockerclient.NewClient error: " and its
/// reason quoted.
util::Result<docker::Client> obtainDockerClient(RunContext& ctx);

/// The text of a command's final error, with auth::placeholderHostHint's
/// line after it when neither --local nor --config chose the hosts.
std::string withHostHint(const Hosts& hosts, std::string errorText);

}  // namespace cmdkit
