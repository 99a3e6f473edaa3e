#pragma once
// The environment and the clients every remote command starts from.

#include <functional>
#include <string>

#include "auth/env.h"
#include "hub/client.h"
#include "logging/request_logger.h"
#include "util/error.h"

namespace cmdkit {

/// The host table the root's --local and --config choose.
struct Hosts {
  bool local = false;           ///< --local
  std::string hostsConfigFile;  ///< --config; empty when not given
};

/// The login environment for `app`, with the host table `hosts` chooses (a
/// hosts file wins over --local).
util::Result<auth::Env> GetVelkEnv(const Hosts& hosts, const std::string& app);

/// The hub client of a command: the host table's "velkhub" base URL over an
/// HTTP client whose transport is the restored login. Without a "velkhub"
/// entry: a -1 error "velkhub service not found!" and no login restore.
/// Without a saved login: TryLogin's hint and its ExitRequest.
util::Result<hub::Client> obtainReqClient(const Hosts& hosts);

/// A hub client aimed at the log service ("velklog"), signing as the hub's
/// does: the login is restored first, then the entry looked up (a -1 error
/// "velk service not found!" without it).
util::Result<hub::Client> obtainLogReqClient(auth::Env& context);

/// What one command run uses for all its remote calls: one request logger
/// (one request id) and the client.
struct HubSession {
  logging::xlog::Logger xl;
  hub::Client client;
};

/// Where the clients of the sessions come from: obtainReqClient, and
/// obtainLogReqClient over GetVelkEnv, unless a test put its own in.
struct ClientSource {
  std::function<util::Result<hub::Client>(const Hosts&)> hub;
  std::function<util::Result<hub::Client>(const Hosts&)> logService;
};
ClientSource& clientSource();

/// Puts `source` in for as long as it lives.
class ScopedClientSource {
 public:
  explicit ScopedClientSource(ClientSource source) : saved_(clientSource()) {
    clientSource() = std::move(source);
  }
  ~ScopedClientSource() { clientSource() = saved_; }
  ScopedClientSource(const ScopedClientSource&) = delete;
  ScopedClientSource& operator=(const ScopedClientSource&) = delete;

 private:
  ClientSource saved_;
};

/// The hub client of clientSource(); its error unchanged.
util::Result<hub::Client> openHubClient(const Hosts& hosts);

/// A fresh request logger and the hub client; the client's error unchanged.
util::Result<HubSession> openHubSession(const Hosts& hosts);

/// A fresh request logger and the log service's client; its error unchanged.
util::Result<HubSession> openLogSession(const Hosts& hosts);

/// The text of a command's final error, with auth::placeholderHostHint's
/// line after it when neither --local nor --config chose the hosts.
std::string withHostHint(const Hosts& hosts, std::string errorText);

}  // namespace cmdkit
