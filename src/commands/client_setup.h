#pragma once
// The environment and hub client every remote command starts from.

#include <string>

#include "auth/env.h"
#include "hub/client.h"
#include "log/request_logger.h"
#include "util/error.h"

namespace commands {

/// The login environment for `app`, with the host table chosen by --local
/// and --config (a hosts file wins over --local).
util::Result<auth::Env> GetVelkEnv(const std::string& app);

/// The hub client of a command: the host table's "velkhub" base URL over an
/// HTTP client whose transport is the restored login. Without a "velkhub"
/// entry: a -1 error "velkhub service not found!" and no login restore.
/// Without a saved login: TryLogin's hint and its ExitRequest.
util::Result<hub::Client> obtainReqClient();

/// What one command run uses for all its hub calls: one request logger
/// (one request id) and the hub client.
struct HubSession {
  xlog::Logger xl;
  hub::Client client;
};

/// A fresh request logger and obtainReqClient(); its error unchanged.
util::Result<HubSession> openHubSession();

/// The text of a command's final error, with auth::placeholderHostHint's
/// line after it when neither --local nor --config chose the hosts.
std::string withHostHint(std::string errorText);

}  // namespace commands
